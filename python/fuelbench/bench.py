"""The bench as ``run.sh`` starts it: a socat cable, EmulTorvel on one end and EmulBirven on the
other, headless, each with its control socket, both ports open and the console polling; or the
console alone on a port of real equipment. Each program journals its log and the console captures
the line (pcapng) from the start, so that a failure can be looked at afterwards."""

import os
import shutil
import tempfile

from .domain import Console, Dispenser
from .program import Cable, find_program

__all__ = ["Bench"]


class Bench:
    """A cable and both programs on it, started headless, their ports open; the console polls
    every ``poll_ms`` milliseconds. ``bin_dir``: where the programs are (a build tree, or a folder
    holding them; without it $FUELBENCH_BIN_DIR, then PATH). ``port``: the console's port on real
    equipment, in place of the cable and the emulated dispenser (``dispenser`` is then None).
    ``start_delay_ms`` (its parameter 0) and ``step`` (litres per fuelling step, a Decimal): the
    dispenser's, set before its port opens, as ``dispenser_fields`` (``{"Edit1": "10"}``: the
    increment field). Ends them all on close, and removes its folder."""

    def __init__(self, poll_ms=100, dispenser_fields=None, dispenser_args=(), console_args=(),
                 bin_dir=None, port=None, start_delay_ms=None, step=None):
        self.folder = tempfile.mkdtemp(prefix="fuelbench-")
        self.cable = None
        self.dispenser = self.console = None
        self.journals = {}
        self.capture = os.path.join(self.folder, "line.pcapng")
        try:
            if port is None:
                self.cable = Cable(self.folder)
                self.dispenser = Dispenser.launch(
                    find_program("EmulTorvel", bin_dir), self.cable.dispenser_end,
                    self._journal("dispenser") + list(dispenser_args), self.folder)
            self.console = Console.launch(
                find_program("EmulBirven", bin_dir),
                port or self.cable.console_end,
                self._journal("console") + ["--capture", self.capture] + list(console_args),
                self.folder)
            if self.dispenser is not None:
                for name, text in (dispenser_fields or {}).items():
                    self.dispenser.set(name, text)
                if start_delay_ms is not None:
                    self.dispenser.parameter(0, start_delay_ms)
                if step is not None:
                    self.dispenser.step(step)
                self.dispenser.open_port()
            self.console.set("Edit3", str(poll_ms))
            self.console.open_port()
        except BaseException:
            self.close()
            raise

    def _journal(self, who):
        self.journals[who] = os.path.join(self.folder, who + ".log")
        return ["--log-file", self.journals[who]]

    def programs(self):
        """The programs running, by the names their files are kept under."""
        return {who: program for who, program in (("dispenser", self.dispenser),
                                                  ("console", self.console))
                if program is not None}

    def keep(self, folder):
        """Copies the line's capture and both programs' journals into ``folder`` (made when
        missing): the files copied, by what they hold. Stops the capture and the journals first
        so that each file is whole, and copies what there is of a program already gone."""
        for program in self.programs().values():
            for verb in ("capture off", "journal off"):
                try:
                    program.command(verb, timeout=5)
                except Exception:
                    pass  # a program gone has left its files whole: they are copied as they are
        os.makedirs(folder, exist_ok=True)
        kept = {}
        for what, path in [("line", self.capture)] + sorted(self.journals.items()):
            if os.path.exists(path):
                kept[what] = shutil.copy(path, os.path.join(folder, os.path.basename(path)))
        return kept

    def close(self):
        try:
            for program in (self.console, self.dispenser):
                if program is not None:
                    program.close()
        finally:
            if self.cable is not None:
                self.cable.close()
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
