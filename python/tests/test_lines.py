"""How the client reads a program's lines, against a fake program on a Unix-domain socket: answers
that come in pieces, lines of the program's own before them, an error, a program that says
nothing or goes away. Program reads a named pipe on Windows through a connection with the same
interface (send, and a receive that times out or sees the end), so these cases are its too.

Run with ``python3 -m pytest python/tests`` (PYTHONPATH=python).
"""

import os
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
    pytest.param([b"! state 1 2 Calling\n", CLOSE], fuelbench.BenchError,
                 "fake.sock: the connection was closed", id="the program goes away"),
    pytest.param([], fuelbench.BenchError, "fake.sock: no answer in 0.3 s",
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
            shown = raised.value.reason if error is fuelbench.CommandError else str(raised.value)
            assert shown == reason
        finally:
            program.close()
            fake.close()
