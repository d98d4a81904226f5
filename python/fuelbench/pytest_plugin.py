"""The bench as pytest fixtures: ``bench`` (a socat cable, EmulTorvel and EmulBirven on it,
headless, ports open, the console having heard the dispenser), ``dispenser`` and ``console``
(the two programs in the bench's words).

Options: ``--fuelbench-bin DIR`` (where the programs are: a build tree or a folder holding them;
without it $FUELBENCH_BIN_DIR, PATH, then ``build/default`` of a source tree above the tests),
``--fuelbench-port PORT`` (the console on real equipment at PORT, no cable and no emulated
dispenser: tests that need ``dispenser`` are skipped), ``--fuelbench-keep DIR`` (where a failing
test's files go; without it a folder in pytest's own temporary folder).

A test that fails gets the line's capture (pcapng) and both programs' journals kept in a folder of
its own, named in its report with the last lines of each journal; JUnit XML has the folder as the
property ``fuelbench``.

``@pytest.mark.fuelbench(poll_ms=…, start_delay_ms=…, step=Decimal(…), dispenser_args=[…],
console_args=[…])`` changes a test's bench from the defaults: the console polling every 100 ms,
the dispenser starting to pour 300 ms after the nozzle is lifted, a litre a step.
"""

import decimal
import os
import re
import shutil

import pytest

from .bench import Bench
from .domain import State
from .program import Timeout

# The bench's defaults for a test: fuellings short, every step of them still on the line.
DEFAULTS = {"poll_ms": 100, "start_delay_ms": 300, "step": decimal.Decimal("1")}
# How long the console is given to hear the dispenser before a test starts.
HEARD_TIMEOUT = 30.0
# How many of a journal's last lines a failing test's report shows.
REPORT_LINES = 40


def pytest_addoption(parser):
    group = parser.getgroup("fuelbench", "the fuel-dispenser test bench")
    group.addoption("--fuelbench-bin", metavar="DIR", default=None,
                    help="where EmulTorvel and EmulBirven are (a build tree or a folder holding "
                         "them); default: $FUELBENCH_BIN_DIR, PATH, then build/default of a "
                         "source tree above the tests")
    group.addoption("--fuelbench-port", metavar="PORT", default=None,
                    help="attach the console to real equipment at PORT in place of the cable and "
                         "the emulated dispenser (tests that need the dispenser are skipped)")
    group.addoption("--fuelbench-keep", metavar="DIR", default=None,
                    help="where a failing test's capture and logs are kept (default: a folder in "
                         "pytest's temporary folder)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "fuelbench(**options): the bench's options for this test (poll_ms, "
                   "start_delay_ms, step, dispenser_args, console_args)")


def _build_tree(start):
    """``build/default`` of the source tree at or above ``start``, when it holds the programs."""
    folder = os.path.abspath(start)
    while True:
        tree = os.path.join(folder, "build", "default")
        if os.access(os.path.join(tree, "dispenser", "window", "EmulTorvel"), os.X_OK):
            return tree
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def _bin_dir(config):
    chosen = config.getoption("fuelbench_bin")
    if chosen or os.environ.get("FUELBENCH_BIN_DIR") or shutil.which("EmulTorvel"):
        return chosen
    return _build_tree(str(config.rootpath)) or _build_tree(os.getcwd())


@pytest.fixture
def bench(request, tmp_path_factory):
    """The cable, both programs on it, ports open, the console having heard the dispenser; with
    ``--fuelbench-port`` the console alone, on that port, having heard the equipment."""
    options = dict(DEFAULTS)
    marker = request.node.get_closest_marker("fuelbench")
    if marker is not None:
        options.update(marker.kwargs)
    port = request.config.getoption("fuelbench_port")
    if port:
        for only_ours in ("start_delay_ms", "step", "dispenser_args", "dispenser_fields"):
            options.pop(only_ours, None)
    with Bench(bin_dir=_bin_dir(request.config), port=port, **options) as started:
        try:
            try:
                started.console.wait_state(set(State) - {State.NONE}, timeout=HEARD_TIMEOUT)
            except Timeout as e:
                raise Timeout("the console heard no dispenser on %s in %g s"
                              % (port or "the cable", HEARD_TIMEOUT)) from e
        except Exception:
            # The report of the setup is made after the bench has gone: its files are kept now.
            _keep(request.node, started, tmp_path_factory,
                  lambda title, text: request.node.add_report_section("setup", title, text))
            raise
        request.node._fuelbench = (started, tmp_path_factory)
        try:
            yield started
        finally:
            del request.node._fuelbench


@pytest.fixture
def dispenser(bench, request):
    """The emulated dispenser (EmulTorvel) in the bench's words."""
    if bench.dispenser is None:
        pytest.skip("no emulated dispenser: the console is attached to real equipment at %s "
                    "(--fuelbench-port)" % request.config.getoption("fuelbench_port"))
    return bench.dispenser


@pytest.fixture
def console(bench):
    """The console (EmulBirven) in the bench's words."""
    return bench.console


def _tail(path, lines):
    with open(path, encoding="utf-8", errors="replace", newline=None) as f:
        return "".join(f.readlines()[-lines:])


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    running = getattr(item, "_fuelbench", None)
    if not report.failed or running is None or report.when == "teardown":
        return
    started, tmp_path_factory = running
    _keep(item, started, tmp_path_factory,
          lambda title, text: report.sections.append((title, text)))


def _keep(item, started, tmp_path_factory, add_section):
    """Keeps the bench's capture and journals in a folder of the test's own, and names it (and
    shows the journals' last lines) in the sections ``add_section`` adds to the test's report."""
    keep = item.config.getoption("fuelbench_keep")
    name = re.sub(r"[^\w.-]+", "_", item.name)[:80]
    if keep:
        folder = os.path.join(keep, name)
    else:
        folder = str(tmp_path_factory.mktemp("fuelbench-" + name, numbered=True))
    kept = started.keep(folder)
    lines = ["kept in %s:" % folder]
    lines += ["  %-10s %s" % (what, os.path.basename(path)) for what, path in kept.items()]
    add_section("fuelbench", "\n".join(lines))
    for what, path in kept.items():
        if path.endswith(".log"):
            add_section("fuelbench %s log (last %d lines)" % (what, REPORT_LINES),
                        _tail(path, REPORT_LINES))
    item.user_properties.append(("fuelbench", folder))
