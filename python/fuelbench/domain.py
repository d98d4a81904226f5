"""The bench's words: the dispenser and the console as a script speaks of them.

:class:`Dispenser` and :class:`Console` are :class:`~fuelbench.program.Program` s (every widget
verb stays at hand) with methods over the domain verbs: ``nozzle up``, ``state``, ``display``,
``preset volume 10``, ``totals``… Figures go both ways as :class:`~decimal.Decimal` (the programs
write them with a point and two decimals in every locale), a state as :class:`State`, and a verb
the operator could not do now raises :class:`~fuelbench.program.Refused` with the program's reason.

On a forecourt every method takes ``address=`` to name the dispenser; without it, the one on the
panel is meant.
"""

from __future__ import annotations

import dataclasses
import decimal
import enum
import time
from typing import Collection, Optional, Union

from .program import FuelbenchError, Program, Refused, Timeout, WaitTimeout

__all__ = ["State", "Display", "Dispenser", "Console", "UnexpectedAnswer"]

# How long a preset or start is given to show on the console before it is given again: the
# operator's command goes out with the next tick and is lost when that tick found no reply.
PRESS_WAIT_MS = 2000
PRESS_ATTEMPTS = 5


# What a figure may be given as: a Decimal, or an int or a str of one (never a float).
Figure = Union[decimal.Decimal, int, str]
# The address of a dispenser of a forecourt (1..13); None: the one on the panel.
Address = Optional[int]


class UnexpectedAnswer(FuelbenchError):
    """An answer that is not what the verb answers: another program, or another version."""


class State(enum.IntEnum):
    """A dispenser's state, by the code its status reply carries (``NONE``: the console before
    the dispenser has reported anything since its port opened)."""

    NONE = 0
    IDLE = 1
    CALLING = 2
    AUTHORISED = 3
    STARTED = 4
    SUSPEND_STARTED = 5
    FUELLING = 6
    SUSPEND_FUELLING = 7
    STOP = 8
    END = 9


@dataclasses.dataclass(frozen=True)
class Display:
    """The displays: litres poured, the money they cost, the unit price."""

    volume: decimal.Decimal
    amount: decimal.Decimal
    price: decimal.Decimal


def _figure(text, answer):
    """A figure as the domain verbs write it: digits, a point, two decimals."""
    whole, point, hundredths = text.partition(".")
    if not (whole.isdigit() and point and len(hundredths) == 2 and hundredths.isdigit()):
        raise UnexpectedAnswer("not a figure: %r in %r" % (text, answer))
    return decimal.Decimal(text)


def _fields(answer, names):
    """``volume=10.00 amount=25.00``: the figures of ``names``, in that order, each there once."""
    found = {}
    for word in answer.split():
        name, equals, value = word.partition("=")
        if not equals or name in found:
            raise UnexpectedAnswer("not name=figure: %r in %r" % (word, answer))
        found[name] = _figure(value, answer)
    if sorted(found) != sorted(names):
        raise UnexpectedAnswer("%s expected, not %r" % (" ".join(n + "=" for n in names), answer))
    return [found[n] for n in names]


def _state(answer):
    """``2 Calling`` as a State: the code decides, the name must be there."""
    code, _, name = answer.partition(" ")
    if not code.isdigit() or not name or int(code) not in State._value2member_map_:
        raise UnexpectedAnswer("not a state: %r" % answer)
    return State(int(code))


def _whole(answer):
    if not answer.isdigit():
        raise UnexpectedAnswer("not a whole number: %r" % answer)
    return int(answer)


def _written(value):
    """A figure for a verb: a Decimal (or an int, or a str of one) written in plain digits with
    its own decimals; the program refuses more than the field has, so nothing is rounded here."""
    if isinstance(value, float):
        raise TypeError("figures are Decimal, not float: %r" % value)
    number = decimal.Decimal(value)
    if not number.is_finite() or number < 0:
        raise ValueError("not a figure: %r" % value)
    return format(number, "f")


def _address(address):
    return "" if address is None else " address %d" % address


class _Side(Program):
    """What the two programs' domain verbs share: the state, the displays, waiting for a state."""

    def open_port(self, timeout_ms: int = 10000) -> None:
        """Opens the port as the open button does, and waits until it is open."""
        self.command("port open")
        self.wait("port open", timeout_ms)

    def state(self, address: Address = None) -> State:
        """The dispenser's state (in the console: the state the dispenser reported)."""
        return _state(self.command("state" + _address(address)))

    def display(self, address: Address = None) -> Display:
        return Display(*_fields(self.command("display" + _address(address)),
                                ("volume", "amount", "price")))

    def wait_state(self, state: Union[State, Collection[State]], timeout: float = 30.0,
                   address: Address = None) -> State:
        """Waits until the dispenser's state is ``state`` (or one of several, a set of them; in
        the console: until the dispenser reports it) and answers it; raises Timeout with the last
        state seen when it is not in ``timeout`` seconds. A state that comes and goes in the
        meantime counts: the program's own state events are read, not its state now and then."""
        wanted = {State(state)} if isinstance(state, int) else {State(s) for s in state}
        if not getattr(self, "_events_on", False):
            self.events_on()
            self._events_on = True
        if address is None:
            address = _whole(self.command("select"))
        # The events of changes before the answer to "state" are older than it: only those that
        # come after it say something new.
        now = self.state(address)
        for line in [e for e in self.events if _state_event(e, address)]:
            self.events.remove(line)
        deadline = time.monotonic() + timeout
        while now not in wanted:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout("%s: the state is still %d %s after %g s, not %s"
                              % (self.name, now, now.name, timeout,
                                 " or ".join("%d %s" % (s, s.name) for s in sorted(wanted))))
            event = self._next_state_event(address, left)
            if event is not None:
                now = _state(event.split(" ", 3)[3])
        return now

    def _next_state_event(self, address, timeout):
        """The next state event of the dispenser at ``address``, taken from ``events`` or read
        within ``timeout`` seconds (None when none came); the other events stay where they are,
        for ``next_event``."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.events:
                if _state_event(line, address):
                    self.events.remove(line)
                    return line
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                self.events.append(self._event_line(left))
            except Timeout:
                return None

    def totals(self, nozzle: Optional[int] = None,
               address: Address = None) -> decimal.Decimal:
        """The lifetime total the dispenser reports for the nozzle (the one selected)."""
        line = "totals" + ("" if nozzle is None else " %d" % nozzle) + _address(address)
        return _fields(self.command(line), ("volume",))[0]


def _state_event(line, address):
    words = line.split(" ")
    return len(words) >= 4 and words[:2] == ["!", "state"] and words[2] == str(address)


class Dispenser(_Side):
    """EmulTorvel, the dispenser, through its domain verbs."""

    def nozzle_up(self, nozzle: Optional[int] = None, address: Address = None) -> None:
        """Lifts the nozzle (with ``nozzle``: checks that it is the one selected)."""
        self.command("nozzle up" + ("" if nozzle is None else " %d" % nozzle) + _address(address))

    def nozzle_down(self, address: Address = None) -> None:
        self.command("nozzle down" + _address(address))

    def parameter(self, number: int, value: Optional[int] = None,
                  address: Address = None) -> int:
        """Parameter field ``number`` (0 the start delay in ms, 1 the authorisation time-out, 2
        the line-fault time-out, 3 the least volume) as an int; with ``value`` sets it (only
        while the port is closed)."""
        if value is None:
            return _whole(self.command("parameter %d%s" % (number, _address(address))))
        self.command("parameter %d %d%s" % (number, value, _address(address)))
        return value

    def set_price(self, price: Figure, address: Address = None) -> None:
        """The unit price (only while the port is open and no transaction is under way)."""
        self.command("price %s%s" % (_written(price), _address(address)))

    def step(self, volume: Optional[Figure] = None,
             address: Address = None) -> decimal.Decimal:
        """The litres poured per fuelling step, as a Decimal; with ``volume`` sets it (only
        while the port is closed)."""
        if volume is None:
            return _fields(self.command("step" + _address(address)), ("step",))[0]
        self.command("step %s%s" % (_written(volume), _address(address)))
        return decimal.Decimal(volume)


class Console(_Side):
    """EmulBirven, the console, through its domain verbs."""

    def _press(self, line):
        """Gives an operator's command until the console takes it: it goes out with the next
        tick, and is lost when that tick found no reply; «Пуск» disabled then says it went."""
        for attempt in range(PRESS_ATTEMPTS):
            try:
                self.command(line)
            except Refused as refused:
                # Taken at the attempt before, whose wait ran out just as the reply came.
                if attempt and "is disabled" in refused.reason:
                    return
                raise
            try:
                self.wait("enabled Button5 false", PRESS_WAIT_MS)
                return
            except WaitTimeout:
                if attempt == PRESS_ATTEMPTS - 1:
                    raise

    def preset(self, volume: Optional[Figure] = None, amount: Optional[Figure] = None,
               nozzle: Optional[int] = None, price: Optional[Figure] = None,
               address: Address = None) -> None:
        """A preset of ``volume`` litres or of ``amount`` money (one of the two), with the
        nozzle and the unit price when given, as the operator fills it in and presses «Пуск»;
        given again until the console takes it."""
        if (volume is None) == (amount is None):
            raise ValueError("a preset is of a volume or of an amount")
        line = ("preset volume " + _written(volume) if amount is None
                else "preset amount " + _written(amount))
        if nozzle is not None:
            line += " nozzle %d" % nozzle
        if price is not None:
            line += " price " + _written(price)
        self._press(line + _address(address))

    def start(self, address: Address = None) -> None:  # type: ignore[override]
        """Presses «Пуск» with the dose, kind and price as they are; given again until taken."""
        self._press("start" + _address(address))

    def stop(self, address: Address = None) -> None:
        self.command("stop" + _address(address))

    def pause(self, address: Address = None) -> None:
        self.command("pause" + _address(address))

    def resume(self, address: Address = None) -> None:
        self.command("resume" + _address(address))

    def totals(self, nozzle: Optional[int] = None,
               address: Address = None) -> decimal.Decimal:
        """Presses «Total» and answers the dispenser's lifetime total once its reply has come;
        asked again when the request was lost (a tick that found no reply)."""
        for attempt in range(PRESS_ATTEMPTS):
            try:
                return super().totals(nozzle, address)
            except WaitTimeout:
                if attempt == PRESS_ATTEMPTS - 1:
                    raise

    def read_parameter(self, number: int, address: Address = None) -> int:
        """Reads parameter ``number`` from the dispenser: its value, once the reply has come."""
        return _whole(self.command("read parameter %d%s" % (number, _address(address))))

    def write_parameter(self, number: int, value: int, address: Address = None) -> int:
        """Writes ``value`` to parameter ``number``: the value the dispenser replied with."""
        return _whole(self.command("write parameter %d %d%s"
                                   % (number, value, _address(address))))
