r"""The low level: a program driven through its control socket, line by line.

Each program is reached through its control socket (``--control-socket PATH``), in the same
language as on its standard input: one command a line, one answer a line (``help`` lists the
verbs). On Linux the socket is a Unix-domain socket at PATH; on Windows it is the named pipe
``\\.\pipe\NAME`` (a bare NAME stands for it). A program can be started here, headless, or
attached to where it already runs (a program started from the menu with the option: its "Линия"
menu shows the path). A virtual null-modem cable (socat, Linux only) joins two programs for a
test.

Answers ``error: …`` raise :class:`CommandError` (:class:`Refused` for ``error: refused: …``); a
program that does not answer in time raises :class:`Timeout`, one that has gone
:class:`ProgramGone`. Lines the program writes of its own (events ``! KIND TEXT`` once ``events
on``, and ``box: …`` when a box opens) are kept apart from the answers and read with
:meth:`Program.next_event`.
"""

import collections
import os
import shutil
import socket
import subprocess
import tempfile
import time
import uuid

__all__ = ["FuelbenchError", "BenchError", "CommandError", "Refused", "Timeout", "WaitTimeout",
           "ProgramGone", "Program", "Cable", "find_program"]

# How long a call waits for an answer, beyond the time a ``wait`` itself is given.
ANSWER_TIMEOUT = 30.0
# How long a started program is given to open its socket.
START_TIMEOUT = 30.0
# Lines a program writes of its own: events, and the announcement of a box.
_UNSOLICITED = ("! ", "box: ", "error-report: ", "save-dialog: ")


class FuelbenchError(Exception):
    """Anything that goes wrong with the bench: a program that cannot be started or reached, does
    not answer in time, or refuses a command."""


# The name the first scripts caught.
BenchError = FuelbenchError


class Timeout(FuelbenchError):
    """Something awaited did not come in its time: an answer, an event, a state."""


class ProgramGone(FuelbenchError):
    """The program has closed its end of the control socket, or ended."""


class CommandError(FuelbenchError):
    """A command answered ``error: REASON``; ``reason`` holds REASON, ``command`` the line."""

    def __init__(self, command, reason):
        super().__init__("%s: %s" % (command, reason))
        self.command = command
        self.reason = reason


class Refused(CommandError):
    """A verb the operator could not do now (``error: refused: REASON``): nothing has changed;
    ``reason`` holds the program's REASON, without the word "refused"."""

    def __init__(self, command, reason):
        super().__init__(command, reason)
        self.args = ("%s: refused: %s" % (command, reason),)


class WaitTimeout(CommandError, Timeout):
    """A ``wait`` (or a verb that waits for the dispenser's reply) answered ``error: timeout
    after MS ms (last: …)``."""


def _command_error(command, reason):
    if reason.startswith("refused: "):
        return Refused(command, reason[len("refused: "):])
    if reason.startswith("timeout after "):
        return WaitTimeout(command, reason)
    return CommandError(command, reason)


_WINDOWS = os.name == "nt"
# How Windows names a pipe of this machine.
_LOCAL_PIPE = "\\\\.\\pipe\\"


def find_program(name, folder=None):
    """The path of EmulTorvel or EmulBirven: in ``folder`` when given, else in
    $FUELBENCH_BIN_DIR (either a build tree or a folder holding them), else on PATH. On Windows
    ``.exe`` is added, and the folders around this package are looked in too (the zip and the
    installer put the ``python`` folder beside the programs)."""
    folders = [f for f in (folder, os.environ.get("FUELBENCH_BIN_DIR")) if f]
    if _WINDOWS:
        name += "" if name.lower().endswith(".exe") else ".exe"
        here = os.path.dirname(os.path.abspath(__file__))
        folders += [here, os.path.dirname(here), os.path.dirname(os.path.dirname(here))]
    for place in folders:
        for sub in ("", "dispenser/window", "console/window"):
            path = os.path.join(place, sub, name)
            if os.access(path, os.X_OK):
                return path
    if folder:
        raise FuelbenchError("%s not found in %s" % (name, folder))
    found = shutil.which(name)
    if not found:
        raise FuelbenchError("%s not found (set FUELBENCH_BIN_DIR or PATH)" % name)
    return found


class _SocketLine:
    """The connection to a program's control socket on Linux: bytes out, bytes in within a
    time."""

    def __init__(self, path):
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._socket.connect(path)
        except OSError:
            self._socket.close()
            raise

    def send(self, data):
        self._socket.sendall(data)

    def recv(self, timeout):
        """What has come, at most ``timeout`` seconds waited for it: None when nothing came in
        that time, b"" when the program has closed the connection."""
        self._socket.settimeout(timeout)
        try:
            return self._socket.recv(65536)
        except socket.timeout:
            return None

    def close(self):
        self._socket.close()


class _PipeLine:
    """The connection to a program's named pipe on Windows, with the interface of _SocketLine.
    A read that may be given up after a time needs overlapped I/O on Windows: one read is kept
    pending, and a wait that times out leaves it for the next call."""

    def __init__(self, path):
        import _winapi  # Windows only; the standard library's own (multiprocessing uses it)

        self._winapi = _winapi
        self._pending = None
        access = _winapi.GENERIC_READ | _winapi.GENERIC_WRITE
        try:
            self._handle = self._open(path, access)
        except OSError as e:
            # Every instance taken: the program makes the next one as it takes a client.
            if getattr(e, "winerror", None) != _winapi.ERROR_PIPE_BUSY:
                raise
            _winapi.WaitNamedPipe(path, 2000)
            self._handle = self._open(path, access)

    def _open(self, path, access):
        w = self._winapi
        return w.CreateFile(path, access, 0, w.NULL, w.OPEN_EXISTING, w.FILE_FLAG_OVERLAPPED,
                            w.NULL)

    def _closed_pipe(self, error):
        return getattr(error, "winerror", None) in (self._winapi.ERROR_BROKEN_PIPE,
                                                    self._winapi.ERROR_NO_DATA)

    def send(self, data):
        w = self._winapi
        try:
            ov, err = w.WriteFile(self._handle, data, overlapped=True)
            if err == w.ERROR_IO_PENDING:
                w.WaitForMultipleObjects([ov.event], False, w.INFINITE)
            written, err = ov.GetOverlappedResult(True)
        except OSError as e:
            if self._closed_pipe(e):
                raise BrokenPipeError("the pipe was closed") from e
            raise
        if err or written != len(data):
            raise OSError("a write to the pipe ended short (%d of %d, error %d)"
                          % (written, len(data), err))

    def recv(self, timeout):
        w = self._winapi
        try:
            if self._pending is None:
                self._pending, _ = w.ReadFile(self._handle, 65536, overlapped=True)
            ms = max(0, int(timeout * 1000))
            if w.WaitForMultipleObjects([self._pending.event], False, ms) == w.WAIT_TIMEOUT:
                return None
            ov, self._pending = self._pending, None
            ov.GetOverlappedResult(True)
        except OSError as e:
            self._pending = None
            if self._closed_pipe(e):
                return b""
            raise
        return ov.getbuffer()

    def close(self):
        if self._pending is not None:
            self._pending.cancel()
            try:
                self._pending.GetOverlappedResult(True)
            except OSError:
                pass
            self._pending = None
        self._winapi.CloseHandle(self._handle)


def _connect(path):
    r"""The connection to the control socket at ``path``: on Windows a named pipe (a bare name
    stands for ``\\.\pipe\NAME``), else a Unix-domain socket."""
    if _WINDOWS:
        return _PipeLine(path if path.startswith("\\\\") else _LOCAL_PIPE + path)
    return _SocketLine(path)


class Program:
    """One program, driven through its control socket."""

    def __init__(self, path, process=None, name=None):
        r"""Attaches to the program listening on the socket at ``path`` (on Windows the pipe
        ``\\.\pipe\NAME``, or NAME). ``process``: the program's subprocess.Popen when it was
        started here (ended by :meth:`close`)."""
        self.path = path
        self.process = process
        self.name = name or os.path.basename(path)
        self.events = collections.deque()
        self._buffer = b""
        # Answers still owed for commands whose call timed out, oldest first: "one" line, a
        # "dotted" answer (its lines and a closing "."; an error alone), or the "rest" of one.
        self._owed = []
        self._line = _connect(path)

    @classmethod
    def launch(cls, executable, port=None, args=(), folder=None, timeout=START_TIMEOUT):
        """Starts a program headless with its control socket in ``folder`` (a new private one
        when none is given; on Windows a pipe of a new name instead), the serial port ``port``
        selected, and attaches to it."""
        name = os.path.basename(executable)
        if _WINDOWS:
            path = "%sfuelbench-%s-%s" % (_LOCAL_PIPE, name, uuid.uuid4().hex)
        else:
            folder = folder or tempfile.mkdtemp(prefix="fuelbench-")
            path = os.path.join(folder, name + ".sock")
        command = [executable, "--headless", "--control-socket", path]
        if port:
            command += ["--port", port]
        command += list(args)
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while True:
            if process.poll() is not None:
                raise ProgramGone("%s ended at its start with status %d"
                                  % (name, process.returncode))
            try:
                return cls(path, process, name)
            except OSError:
                # Not listening yet: the program is still starting.
                if time.monotonic() > deadline:
                    process.kill()
                    process.wait()
                    raise Timeout("%s did not open %s in %g s" % (name, path, timeout))
                time.sleep(0.02)

    # The name the first scripts started a program by (the console's domain verb "start" takes it
    # in Console).
    start = launch

    # -- lines --------------------------------------------------------------------------------

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout("%s: no answer in %g s" % (self.name, timeout))
            chunk = self._line.recv(left)
            if chunk is None:
                continue
            if not chunk:
                raise ProgramGone("%s: the connection was closed" % self.name)
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode("utf-8")

    def _answer_line(self, timeout):
        while True:
            line = self._read_line(timeout)
            if line.startswith(_UNSOLICITED):
                self.events.append(line)
                continue
            # An answer that would start with "!" (a field's text) comes with a "\" before it.
            return line[1:] if line.startswith("\\!") else line

    def send(self, line):
        """Sends one command line without reading its answer. A line break in it would make a
        second command of what follows: ValueError, and nothing is sent."""
        if "\n" in line or "\r" in line:
            raise ValueError("a command is one line: %r" % line)
        self._line.send(line.encode("utf-8") + b"\n")

    def _settle(self, timeout):
        """Reads and drops the answers owed for commands that timed out, so that the next answer
        read is the next command's; raises Timeout if they still do not come in time."""
        while self._owed:
            kind = self._owed[0]
            line = self._answer_line(timeout)
            if kind == "one" or (kind == "dotted" and line.startswith("error: ")) or line == ".":
                self._owed.pop(0)
            elif kind == "dotted":
                self._owed[0] = "rest"

    def _answer(self, timeout, owed):
        """The next answer line; when it does not come in time, the answer is remembered as
        owed (``owed`` says of what kind) and Timeout raised."""
        try:
            return self._answer_line(timeout)
        except Timeout:
            self._owed.append(owed)
            raise

    def command(self, line, timeout=ANSWER_TIMEOUT):
        """Sends one command and returns its answer; raises CommandError on ``error: …``.

        A command whose answer does not come in ``timeout`` raises Timeout; its answer, when
        it comes later, is read and dropped before the next command is sent, so that answers
        stay with their commands (that next command waits up to its own timeout for it)."""
        self._command(line, timeout, "one")
        return self._last

    def _command(self, line, timeout, owed):
        self._settle(timeout)
        self.send(line)
        answer = self._answer(timeout, owed)
        if answer.startswith("error: "):
            raise _command_error(line, answer[len("error: "):])
        self._last = answer

    def lines(self, line, timeout=ANSWER_TIMEOUT):
        """A command answered with several lines and a closing ``.`` (``help``, ``stats``,
        ``log FROM``, ``fault list``, ``dispensers``): its lines, without the ``.``."""
        self._command(line, timeout, "dotted")
        out = [self._last]
        while out[-1] != ".":
            out.append(self._answer(timeout, "rest"))
        return out[:-1]

    # -- the verbs, as methods ---------------------------------------------------------------

    def click(self, name):
        self.command("click " + name)

    def set(self, name, text):
        self.command("set %s %s" % (name, text))

    def get(self, name):
        return self.command("get " + name)

    def enabled(self, name):
        return self.command("enabled " + name) == "true"

    def visible(self, name):
        return self.command("visible " + name) == "true"

    def wait(self, condition, timeout_ms=5000):
        """Waits until the condition holds (``wait`` on the control channel); raises
        WaitTimeout (a CommandError, with ``timeout after …``) when it does not in
        ``timeout_ms``."""
        self.command("wait %s timeout %d" % (condition, timeout_ms),
                     timeout=timeout_ms / 1000.0 + ANSWER_TIMEOUT)

    def press(self, button, condition, attempts=5, timeout_ms=2000):
        """Clicks ``button`` until ``condition`` holds, as an operator clicks again when the
        protocol has dropped a command that missed its tick."""
        for attempt in range(attempts):
            self.click(button)
            try:
                self.wait(condition, timeout_ms)
                return
            except CommandError as e:
                if not e.reason.startswith("timeout") or attempt == attempts - 1:
                    raise

    def statistics(self):
        """``stats`` as a dict: the letter ("S", …, "total") to its counts and times, as
        written (``{"sent": "12", "p50": "3ms", …}``)."""
        table = {}
        for line in self.lines("stats"):
            words = line.split()
            table[words[0]] = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        return table

    # -- events -------------------------------------------------------------------------------

    def events_on(self):
        self.command("events on")

    def next_event(self, kind=None, text=None, timeout=ANSWER_TIMEOUT):
        """The next line the program wrote of its own (``! KIND TEXT``, ``box: …``), taken from
        ``events``; with ``kind``, the next event of that kind, with ``text`` too, the next whose
        text starts so (those before it are dropped)."""
        deadline = time.monotonic() + timeout
        while True:
            while self.events:
                line = self.events.popleft()
                if kind is None:
                    return line
                words = line.split(" ", 2)
                if words[0] == "!" and len(words) > 1 and words[1] == kind:
                    got = words[2] if len(words) > 2 else ""
                    if text is None or got.startswith(text):
                        return got
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout("%s: no event %s %s in %g s" % (self.name, kind or "", text or "",
                                                              timeout))
            self.events.append(self._event_line(left))

    def _event_line(self, timeout):
        """The next line the program writes, read within ``timeout`` seconds, which between
        commands can only be a line of its own."""
        line = self._read_line(timeout)
        if not line.startswith(_UNSOLICITED):
            raise FuelbenchError("%s: an answer nobody asked for: %s" % (self.name, line))
        return line

    # -- the end ------------------------------------------------------------------------------

    def close(self, timeout=10.0):
        """Leaves the program: one started here is quit (through its window's close path) and
        waited for; one attached to goes on. Raises nothing for a program already gone (killed,
        or its connection closed): the error that showed it stays the one reported."""
        try:
            if self.process is not None and self.process.poll() is None:
                try:
                    self.command("quit", timeout)
                except (FuelbenchError, OSError):
                    pass
        finally:
            self._line.close()
            if self.process is not None:
                try:
                    self.process.wait(timeout)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Cable:
    """A socat null-modem cable: two pseudo-terminals joined, named ``dispenser_end`` and
    ``console_end`` in a private folder."""

    def __init__(self, folder=None, timeout=10.0):
        if not shutil.which("socat"):
            raise FuelbenchError("socat is needed for the cable")
        self.folder = folder or tempfile.mkdtemp(prefix="fuelbench-")
        self.dispenser_end = os.path.join(self.folder, "dispenser")
        self.console_end = os.path.join(self.folder, "console")
        self.process = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.dispenser_end,
             "pty,raw,echo=0,link=" + self.console_end])
        deadline = time.monotonic() + timeout
        # socat makes the links once both pseudo-terminals exist.
        while not (os.path.exists(self.dispenser_end) and os.path.exists(self.console_end)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise FuelbenchError("socat made no cable")
            time.sleep(0.01)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
