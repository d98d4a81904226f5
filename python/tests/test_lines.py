"""How the client reads a program's lines, against a fake program on a Unix-domain socket: answers
that come in pieces, lines of the program's own before them, an error, a program that says
nothing or goes away. Program reads a named pipe on Windows through a connection with the same
interface (send, and a receive that times out or sees the end), so these cases are its too.

Run with ``python3 -m pytest python/tests`` (PYTHONPATH=python).
"""

import os
import subprocess
import sys
import socket
import tempfile
import threading
import time

import pytest

import fuelbench

# A reply piece that stands for the program closing the connection.
CLOSE = object()


class FakeProgram:
    """Listens at ``path``; to its one client's first line it writes ``pieces`` in turn, a
    moment apart so that they arrive apart, then keeps the connection until the client leaves."""

    def __init__(self, path, pieces):
        self.received = None
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(path)
        self._server.listen(1)
        self._thread = threading.Thread(target=self._serve, args=(pieces,), daemon=True)
        self._thread.start()

    def _serve(self, pieces):
        connection, _ = self._server.accept()
        with connection:
            self.received = connection.makefile("rb").readline()
            for piece in pieces:
                if piece is CLOSE:
                    return
                connection.sendall(piece)
                time.sleep(0.05)
            while connection.recv(4096):
                pass

    def close(self):
        self._thread.join(10)
        self._server.close()


@pytest.mark.parametrize("pieces, answer, events", [
    pytest.param([b"o", b"k\n"], "ok", [], id="an answer in two pieces"),
    pytest.param(["Вода".encode()[:3], "Вода".encode()[3:] + b"\n"], "Вода", [],
                 id="a character split between pieces"),
    pytest.param([b"! state 1 2 Calling\nbox: \xd0\x9e\xd0\xba\n12", b"\n"], "12",
                 ["! state 1 2 Calling", "box: Ок"], id="lines of its own before the answer"),
    pytest.param([b"\\! not an event\n"], "! not an event", [], id="an answer starting with !"),
])
def test_answer(pieces, answer, events):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "fake.sock")
        fake = FakeProgram(path, pieces)
        program = fuelbench.Program(path)
        try:
            assert program.command("get Edit1", timeout=10) == answer
            assert list(program.events) == events
        finally:
            program.close()
            fake.close()
        assert fake.received == b"get Edit1\n"


@pytest.mark.parametrize("pieces, error, reason", [
    pytest.param([b"error: no control Edit9\n"], fuelbench.CommandError, "no control Edit9",
                 id="an error answer"),
    pytest.param([b"error: refused: the nozzle is already up\n"], fuelbench.Refused,
                 "the nozzle is already up", id="a refusal"),
    pytest.param([b"error: timeout after 5000 ms (last: no totals reply yet)\n"],
                 fuelbench.WaitTimeout, "timeout after 5000 ms (last: no totals reply yet)",
                 id="a wait that ran out"),
    pytest.param([b"! state 1 2 Calling\n", CLOSE], fuelbench.ProgramGone,
                 "fake.sock: the connection was closed", id="the program goes away"),
    pytest.param([], fuelbench.Timeout, "fake.sock: no answer in 0.3 s",
                 id="the program says nothing"),
])
def test_no_answer(pieces, error, reason):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "fake.sock")
        fake = FakeProgram(path, pieces)
        program = fuelbench.Program(path)
        try:
            with pytest.raises(error) as raised:
                program.command("get Edit9", timeout=0.3)
            assert type(raised.value) is error
            # Every one of them is the bench's error, as the first scripts caught it.
            assert isinstance(raised.value, fuelbench.BenchError)
            if isinstance(raised.value, fuelbench.CommandError):
                assert raised.value.reason == reason
                assert raised.value.command == "get Edit9"
            else:
                assert str(raised.value) == reason
        finally:
            program.close()
            fake.close()


class ScriptedProgram:
    """Listens at ``path``; answers its one client's lines from ``replies``, a command's line to
    the pieces written back for it (a float among them: that many seconds waited first), in the
    order the lines come; keeps every line it received in ``received``."""

    def __init__(self, path, replies):
        self.received = []
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(path)
        self._server.listen(1)
        self._thread = threading.Thread(target=self._serve, args=(replies,), daemon=True)
        self._thread.start()

    def _serve(self, replies):
        connection, _ = self._server.accept()
        with connection:
            for line in connection.makefile("rb"):
                self.received.append(line)
                for piece in replies.get(line, [b"error: unknown\n"]):
                    if isinstance(piece, float):
                        time.sleep(piece)
                    else:
                        connection.sendall(piece)

    def close(self):
        self._thread.join(10)
        self._server.close()


@pytest.mark.parametrize("first, late", [
    pytest.param("command", [1.0, b"slow\n"], id="a late answer"),
    pytest.param("lines", [1.0, b"a\n", b"b\n", b".\n"], id="a late answer of several lines"),
    pytest.param("lines", [b"a\n", 1.0, b"b\n", b".\n"], id="the rest of an answer late"),
])
def test_answers_stay_with_their_commands_after_a_time_out(first, late):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "fake.sock")
        fake = ScriptedProgram(path, {b"slow\n": late, b"get Edit1\n": [b"12\n"],
                                      b"get Edit2\n": [b"34\n"]})
        program = fuelbench.Program(path)
        try:
            with pytest.raises(fuelbench.BenchError) as raised:
                getattr(program, first)("slow", timeout=0.2)
            assert "no answer in 0.2 s" in str(raised.value)
            # The late answer is not taken for the next command's.
            assert program.command("get Edit1", timeout=10) == "12"
            assert program.command("get Edit2", timeout=10) == "34"
        finally:
            program.close()
            fake.close()


@pytest.mark.parametrize("text", ["400\nevents on", "400\r", "\n"])
def test_a_text_with_a_line_break_is_refused_before_it_is_sent(text):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "fake.sock")
        fake = ScriptedProgram(path, {b"get Edit1\n": [b"12\n"]})
        program = fuelbench.Program(path)
        try:
            with pytest.raises(ValueError):
                program.set("LabeledEdit1", text)
            assert program.command("get Edit1", timeout=10) == "12"
        finally:
            program.close()
            fake.close()
        assert fake.received == [b"get Edit1\n"]


def test_closing_a_program_that_is_gone_raises_nothing():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "fake.sock")
        fake = FakeProgram(path, [CLOSE])
        # A process still running that does not answer the quit: ended by close's kill.
        process = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        program = fuelbench.Program(path, process)
        try:
            with pytest.raises(fuelbench.BenchError):
                program.command("get Edit1", timeout=10)
            program.close(timeout=0.5)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            fake.close()
        assert process.returncode is not None
