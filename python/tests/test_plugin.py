"""The pytest plugin, as a user meets it: small test files run by pytest in a process of their own
(the plugin found through its entry point, as installed), on the programs of this build.

- a fuelling passes, and leaves nothing behind;
- a failing test has the line's capture and both programs' journals kept, up to its failure, in a
  folder its report names (and JUnit XML);
- ``--fuelbench-port`` attaches the console to the equipment at that port, and a test that needs
  the emulated dispenser is skipped, saying why.

Needs $FUELBENCH_BIN_DIR (a build tree) and socat. Run with ``python3 -m pytest -p pytester
python/tests/test_plugin.py`` from a venv where fuelbench is installed.
"""

import os
import struct
import xml.etree.ElementTree as ElementTree

import pytest

import fuelbench

pytest_plugins = ["pytester"]

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("FUELBENCH_BIN_DIR")
pytestmark = pytest.mark.skipif(not BIN, reason="FUELBENCH_BIN_DIR names no build tree")

with open(os.path.join(HERE, "..", "examples", "test_ten_litres.py"), encoding="utf-8") as f:
    TEN_LITRES = f.read()

# A litre poured, then a wrong figure expected: the test fails with the dispenser in Stop.
WRONG_FIGURE = """
from decimal import Decimal
from fuelbench import State

def test_a_litre_taken_for_two(dispenser, console):
    console.preset(volume=Decimal("1"))
    dispenser.wait_state(State.AUTHORISED)
    dispenser.nozzle_up()
    console.wait_state(State.STOP, timeout=60)
    assert console.display().volume == Decimal("2")
"""


def packets(path):
    """The payloads of a pcapng file's enhanced packet blocks (type 6), in order."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x0a\x0d\x0d\x0a", "not a pcapng file"
    found, at = [], 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        assert length >= 12 and at + length <= len(data), "a block cut short at %d" % at
        if kind == 6:
            captured = struct.unpack_from("<I", data, at + 20)[0]
            found.append(data[at + 28:at + 28 + captured])
        at += length
    assert at == len(data), "bytes after the last block"
    return found


@pytest.mark.parametrize("source, outcome, kept", [
    pytest.param(TEN_LITRES, {"passed": 1}, False, id="ten litres pass, nothing kept"),
    pytest.param(WRONG_FIGURE, {"failed": 1}, True, id="a failure keeps the line and the logs"),
])
def test_a_test_on_the_bench(pytester, monkeypatch, source, outcome, kept):
    # The programs found through the option alone.
    monkeypatch.delenv("FUELBENCH_BIN_DIR")
    pytester.makepyfile(test_on_the_bench=source)
    keep = pytester.path / "kept"
    # "=" joins an option of a plugin to its value: pytest looks for its root folder among the
    # words of the command line before the plugins are loaded.
    result = pytester.runpytest_subprocess("--fuelbench-bin=" + BIN, "--fuelbench-keep=%s" % keep,
                                           "--junitxml=%s" % (pytester.path / "junit.xml"))
    result.assert_outcomes(**outcome)
    output = result.stdout.str()
    properties = ElementTree.parse(pytester.path / "junit.xml").findall(".//property")
    if not kept:
        assert not keep.exists()
        assert "fuelbench" not in [p.get("name") for p in properties]
        return

    folder = keep / "test_a_litre_taken_for_two"
    assert sorted(os.listdir(folder)) == ["console.log", "dispenser.log", "line.pcapng"]
    # The report names the folder and shows the journals' last lines, the failure's Stop in them.
    result.stdout.fnmatch_lines(["*- fuelbench -*", "kept in %s:" % folder,
                                 "*- fuelbench console log (last 40 lines) -*",
                                 "*- fuelbench dispenser log (last 40 lines) -*"])
    assert [(p.get("name"), p.get("value")) for p in properties] == [("fuelbench", str(folder))]
    frames = {}
    for who in ("console", "dispenser"):
        with open(folder / (who + ".log"), encoding="utf-8") as f:
            journal = f.read()
        assert 'Режим-8 "Stop"' in journal, who
        frames[who] = [bytes.fromhex(line[5:]) for line in journal.splitlines()
                       if line.startswith(("Прм: ", "Прд: "))]
    assert output.count('Режим-8 "Stop"') >= 2
    # The capture is whole, and holds the console's last exchange, both ways.
    line = packets(folder / "line.pcapng")
    assert frames["console"][-2:] and set(frames["console"][-2:]) <= set(line)


def test_a_console_on_real_equipment(pytester):
    """The "equipment" is an EmulTorvel started here on a cable of its own: the console of the
    bench must poll it, and the tests that need the bench's own dispenser are skipped."""
    pytester.makepyfile(test_on_equipment="""
        from fuelbench import State

        def test_the_console_hears_it(console):
            assert console.wait_state(State.IDLE) == State.IDLE

        def test_the_dispenser_is_not_there(dispenser):
            dispenser.nozzle_up()
    """)
    with fuelbench.Cable() as cable, fuelbench.Dispenser.launch(
            fuelbench.find_program("EmulTorvel"), cable.dispenser_end) as equipment:
        equipment.open_port()
        result = pytester.runpytest_subprocess("-rs", "--fuelbench-port=" + cable.console_end)
        heard = int(equipment.statistics()["total"]["received"])
    result.assert_outcomes(passed=1, skipped=1)
    result.stdout.fnmatch_lines(["SKIPPED*no emulated dispenser: the console is attached to real "
                                 "equipment at %s (--fuelbench-port)" % cable.console_end])
    assert heard > 0
