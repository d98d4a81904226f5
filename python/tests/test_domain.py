"""The bench's words over a fake program: what each method sends, how it reads the answers
(figures as Decimal with a point whatever the locale, states by their code) and what it makes of
an answer that is not the verb's; and waiting for a state, which must not take a change from
before it asked.

Run with ``python3 -m pytest python/tests`` (fuelbench installed, or PYTHONPATH=python).
"""

import os
import socket
import tempfile
import threading
from decimal import Decimal

import pytest

import fuelbench
from fuelbench import Display, State


class SequenceProgram:
    """Listens at ``path`` and answers its one client's lines from ``replies``: a command's line
    (without its line feed) to the texts written back at its first, second… coming, the last one
    again after that (a text may hold several lines: events before or after the answer); a line
    it has no reply for is answered ``error: unknown``. Keeps every line it received."""

    def __init__(self, path, replies):
        self.received = []
        self._replies = {line: list(texts) for line, texts in replies.items()}
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(path)
        self._server.listen(1)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        connection, _ = self._server.accept()
        with connection:
            for raw in connection.makefile("rb"):
                line = raw.decode().rstrip("\n")
                self.received.append(line)
                texts = self._replies.get(line, ["error: unknown"])
                text = texts.pop(0) if len(texts) > 1 else texts[0]
                connection.sendall(text.encode() + b"\n")

    def close(self):
        self._thread.join(10)
        self._server.close()


def drive(kind, replies, call):
    """Runs ``call`` on a Dispenser or Console (``kind``) attached to a fake answering from
    ``replies``: what it returned or raised, and the lines the fake received."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "fake.sock")
        fake = SequenceProgram(path, replies)
        program = kind(path)
        try:
            try:
                result = call(program)
            except Exception as e:  # compared by the test with what it expects
                result = e
        finally:
            program.close()
            fake.close()
    return result, fake.received


@pytest.mark.parametrize("kind, call, replies, expected", [
    pytest.param(fuelbench.Dispenser, lambda d: d.state(), {"state": ["6 Fuelling"]},
                 State.FUELLING, id="a state"),
    pytest.param(fuelbench.Console, lambda c: c.state(address=3),
                 {"state address 3": ["0 None"]}, State.NONE, id="no state yet, by address"),
    pytest.param(fuelbench.Dispenser, lambda d: d.display(),
                 {"display": ["volume=10.00 amount=25.00 price=2.50"]},
                 Display(Decimal("10.00"), Decimal("25.00"), Decimal("2.50")), id="the displays"),
    pytest.param(fuelbench.Console, lambda c: c.display(),
                 {"display": ["price=0.05 volume=0.00 amount=1234.56"]},
                 Display(Decimal("0.00"), Decimal("1234.56"), Decimal("0.05")),
                 id="the displays in another order"),
    pytest.param(fuelbench.Dispenser, lambda d: d.totals(2),
                 {"totals 2": ["volume=1234567.89"]}, Decimal("1234567.89"), id="totals"),
    pytest.param(fuelbench.Dispenser, lambda d: d.step(), {"step": ["step=0.40"]},
                 Decimal("0.40"), id="the step"),
    pytest.param(fuelbench.Dispenser, lambda d: d.parameter(0), {"parameter 0": ["3000"]},
                 3000, id="a parameter"),
    pytest.param(fuelbench.Console, lambda c: c.read_parameter(1, address=2),
                 {"read parameter 1 address 2": ["9000"]}, 9000, id="a parameter read"),
    pytest.param(fuelbench.Console, lambda c: c.totals(),
                 {"totals": ["error: timeout after 5000 ms (last: no totals reply yet)",
                             "volume=1234567.89"]},
                 Decimal("1234567.89"), id="totals asked again after a lost request"),
])
def test_answers(kind, call, replies, expected):
    result, _ = drive(kind, replies, call)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize("answer", [
    pytest.param("volume=10,00 amount=25,00 price=2,50", id="a decimal comma"),
    pytest.param("volume=10.00 amount=25.00", id="a figure missing"),
    pytest.param("volume=10.00 amount=25.00 price=2.50 price=2.50", id="a figure twice"),
    pytest.param("volume=10 amount=25.00 price=2.50", id="no decimals"),
    pytest.param("volume=-1.00 amount=25.00 price=2.50", id="a sign"),
    pytest.param("ok", id="no figures"),
])
def test_a_display_that_is_not_one(answer):
    result, _ = drive(fuelbench.Dispenser, {"display": [answer]}, lambda d: d.display())
    assert isinstance(result, fuelbench.UnexpectedAnswer)


@pytest.mark.parametrize("answer", ["10 Beyond", "Idle", "1", "x1 Idle"])
def test_a_state_that_is_not_one(answer):
    result, _ = drive(fuelbench.Dispenser, {"state": [answer]}, lambda d: d.state())
    assert isinstance(result, fuelbench.UnexpectedAnswer)


# The console's answer to the wait after a preset: «Пуск» disabled, the preset taken.
TAKEN = {"wait enabled Button5 false timeout 2000": ["ok"]}


@pytest.mark.parametrize("kind, call, sent", [
    pytest.param(fuelbench.Console,
                 lambda c: c.preset(volume=Decimal("10"), price=Decimal("2.50"), address=3),
                 "preset volume 10 price 2.50 address 3", id="a preset by volume"),
    pytest.param(fuelbench.Console, lambda c: c.preset(amount=Decimal("1E+2"), nozzle=2),
                 "preset amount 100 nozzle 2", id="a preset by amount, in plain digits"),
    pytest.param(fuelbench.Dispenser, lambda d: d.set_price(Decimal("0.05")), "price 0.05",
                 id="a price"),
    pytest.param(fuelbench.Dispenser, lambda d: d.step(Decimal("1")), "step 1", id="a step"),
    pytest.param(fuelbench.Dispenser, lambda d: d.nozzle_up(2, address=4),
                 "nozzle up 2 address 4", id="the nozzle lifted"),
    pytest.param(fuelbench.Console, lambda c: c.write_parameter(3, 500),
                 "write parameter 3 500", id="a parameter written"),
])
def test_what_is_sent(kind, call, sent):
    answer = "500" if "parameter" in sent else "ok"
    result, received = drive(kind, dict(TAKEN, **{sent: [answer]}), call)
    assert not isinstance(result, Exception), result
    assert [line for line in received if line not in TAKEN] == [sent]


@pytest.mark.parametrize("call, error", [
    pytest.param(lambda d: d.set_price(2.5), TypeError, id="a float"),
    pytest.param(lambda d: d.set_price(Decimal("-1")), ValueError, id="a sign"),
    pytest.param(lambda d: d.set_price(Decimal("NaN")), ValueError, id="not a number"),
])
def test_a_figure_that_cannot_be_sent(call, error):
    result, received = drive(fuelbench.Dispenser, {}, call)
    assert type(result) is error
    assert received == []


@pytest.mark.parametrize("answers, result, tries", [
    pytest.param(["error: refused: «Пуск» is disabled (state Fuelling)"],
                 fuelbench.Refused("preset volume 10", "«Пуск» is disabled (state Fuelling)"), 1,
                 id="refused at once: raised with the reason"),
    pytest.param(["ok", "ok", "error: refused: «Пуск» is disabled (state Authorised)"], None, 3,
                 id="lost twice, then found taken"),
])
def test_a_preset_is_given_until_the_console_takes_it(answers, result, tries):
    lost = "error: timeout after 2000 ms (last: true)"
    got, received = drive(fuelbench.Console,
                          {"preset volume 10": answers,
                           "wait enabled Button5 false timeout 2000": [lost]},
                          lambda c: c.preset(volume=10))
    if result is None:
        assert got is None
    else:
        assert type(got) is type(result) and got.reason == result.reason
    assert received.count("preset volume 10") == tries


# A dispenser at address 1, asked "state address 1": the events a text holds before the answer
# came before it. What is left: the events that were not the one waited for (None: not looked
# at, the events after it may still be unread).
@pytest.mark.parametrize("state_then, wanted, expected, left", [
    pytest.param("1 Idle", State.IDLE, State.IDLE, [], id="the state already"),
    pytest.param("! state 1 8 Stop\n1 Idle", State.STOP, fuelbench.Timeout, None,
                 id="a change before the answer does not count"),
    pytest.param("1 Idle\n! state 2 8 Stop\n! state 1 2 Calling", State.STOP, fuelbench.Timeout,
                 None, id="another dispenser's change does not count"),
    pytest.param("! state 1 8 Stop\n1 Idle\n! state 1 6 Fuelling\n! state 1 8 Stop", State.STOP,
                 State.STOP, [], id="a change after the answer"),
    pytest.param("1 Idle\n! state 1 4 Started\n! state 1 6 Fuelling", State.STARTED,
                 State.STARTED, None, id="a state that came and went"),
    pytest.param("1 Idle\n! state 1 3 Authorised", {State.STOP, State.AUTHORISED},
                 State.AUTHORISED, [], id="one of several"),
    pytest.param("1 Idle\n! fault 1 badcheck\nbox: Ок\n! state 2 6 Fuelling\n! state 1 8 Stop",
                 State.STOP, State.STOP, ["! fault 1 badcheck", "box: Ок", "! state 2 6 Fuelling"],
                 id="the other events stay"),
])
def test_wait_state(state_then, wanted, expected, left):
    replies = {"events on": ["ok"], "select": ["01"], "state address 1": [state_then]}
    result, received = drive(fuelbench.Console, replies,
                             lambda c: (c.wait_state(wanted, timeout=0.5), list(c.events)))
    if isinstance(expected, type):
        assert isinstance(result, expected)
    else:
        assert result[0] is expected
        if left is not None:
            assert result[1] == left
    assert received == ["events on", "select", "state address 1"]
