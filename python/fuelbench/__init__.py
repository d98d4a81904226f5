r"""Drive the fuel-dispenser test bench (EmulTorvel and EmulBirven) from Python.

Standard library only::

    from decimal import Decimal
    import fuelbench

    with fuelbench.Bench() as bench:          # cable, dispenser and console, ports open
        bench.dispenser.nozzle_up()
        bench.console.preset(volume=Decimal("10"))
        bench.dispenser.wait_state(fuelbench.State.STOP, timeout=60)

:class:`Bench` starts what ``run.sh`` starts; :class:`Dispenser` and :class:`Console` speak the
bench's words (figures as Decimal, states as :class:`State`), and being :class:`Program` s they
keep the widget verbs (``click``, ``set``, ``wait``…) and the events. Errors are
:class:`FuelbenchError` s: :class:`Refused` (with the program's reason), :class:`Timeout`,
:class:`ProgramGone`, :class:`CommandError` for any other ``error:`` answer.

With pytest the plugin (:mod:`fuelbench.pytest_plugin`, found by its entry point) gives the
fixtures ``bench``, ``dispenser`` and ``console``.
"""

from .bench import Bench
from .domain import Console, Dispenser, Display, State, UnexpectedAnswer
from .program import (BenchError, Cable, CommandError, FuelbenchError, Program, ProgramGone,
                      Refused, Timeout, WaitTimeout, find_program)

__version__ = "1.0.0"

__all__ = ["Bench", "Cable", "Program", "Dispenser", "Console", "State", "Display",
           "FuelbenchError", "BenchError", "CommandError", "Refused", "Timeout", "WaitTimeout",
           "ProgramGone", "UnexpectedAnswer", "find_program"]
