"""Whole fuellings between the two programs, driven through their control sockets with the
fuelbench client: one by volume, one by amount with a fault put into a reply, and the link
statistics read back. Nothing sleeps: every step waits for what it needs (``wait`` on the
program's side, or the dispenser's events).

Run with ``python3 -m pytest test_fuelling.py``; the programs are found through
$FUELBENCH_BIN_DIR (a build tree) or on PATH, and socat makes the cable.
"""

import pytest

import fuelbench


def number(text):
    """A figure as a program shows it, with its locale's decimal separator (1,00 or 1.00)."""
    return float(text.replace(",", "."))


def shown(program, value):
    """``value`` as ``program`` writes figures of two decimals, for a wait on a display's text:
    the separator is the one its zero display shows."""
    separator = "," if "," in program.get("LEDNumber1") else "."
    return ("%.2f" % value).replace(".", separator)


@pytest.fixture
def bench():
    # A short start delay (400 ms) and a 0,10 l step keep a fuelling short; the console polls
    # every 100 ms.
    with fuelbench.Bench(poll_ms=100,
                         dispenser_fields={"LabeledEdit1": "400", "Edit1": "10"}) as bench:
        bench.dispenser.events_on()
        # The first exchanges: the console has the dispenser's Idle.
        bench.console.wait("exchanges 2", 20000)
        yield bench


def test_fuelling_by_volume(bench):
    dispenser, console = bench.dispenser, bench.console
    dispenser.click("Button5")  # the nozzle lifted
    assert dispenser.next_event("state", "1 2") == "1 2 Calling"
    console.wait("enabled Button5 true", 10000)  # "Пуск" offered
    console.set("Edit2", "1")
    # An operator's command goes out with the next tick: pressed again if the protocol drops it.
    console.press("Button5", "enabled Button5 false")
    assert dispenser.next_event("state", "1 6", timeout=30) == "1 6 Fuelling"
    # One litre at 2,50 and the dispenser stops with the nozzle still lifted.
    assert dispenser.next_event("state", "1 8", timeout=60) == "1 8 Stop"
    console.wait("get LEDNumber1 " + shown(console, 1), 10000)
    console.wait("get LEDNumber2 " + shown(console, 2.5), 10000)
    assert console.get("AdvLed1") == "red on"
    # The nozzle hung: the console reads the transaction and ends it.
    dispenser.click("Button5")
    assert dispenser.next_event("state", "1 1", timeout=30) == "1 1 Idle"
    console.wait("enabled Button9 true", 10000)
    assert number(console.get("Edit1")) == 2.5
    assert number(dispenser.get("LEDNumber1")) == 1
    assert number(dispenser.get("LEDNumber2")) == 2.5


def test_fuelling_by_amount_with_a_fault(bench):
    dispenser, console = bench.dispenser, bench.console
    console.set("RadioGroup1", "сумам")
    console.set("Edit2", "5")
    console.press("Button5", "enabled Button6 true")  # Authorised: only "Стоп" offered
    assert dispenser.next_event("state", "1 3") == "1 3 Authorised"
    dispenser.click("Button5")  # the nozzle lifted: the fuelling starts
    assert dispenser.next_event("state", "1 6", timeout=30) == "1 6 Fuelling"

    # One reply spoilt in the middle of it: the console throws it away and polls again.
    dispenser.command("fault badcheck next 1")
    assert dispenser.next_event("fault", timeout=30) == "1 badcheck"
    assert dispenser.lines("fault list") == []  # used up

    assert dispenser.next_event("state", "1 8", timeout=60) == "1 8 Stop"
    console.wait("get LEDNumber2 " + shown(console, 5), 10000)
    console.wait("get LEDNumber1 " + shown(console, 2), 10000)
    dispenser.click("Button5")
    assert dispenser.next_event("state", "1 1", timeout=30) == "1 1 Idle"
    console.wait("enabled Button9 true", 10000)

    # The statistics of both ends: the console rejected the one spoilt reply (and, on a loaded
    # machine, any two replies that reached it joined), and every request it sent was received
    # by the dispenser, whose own replies are all counted.
    console_total = console.statistics()["total"]
    dispenser_total = dispenser.statistics()["total"]
    assert int(console_total["rejected"]) >= 1
    assert int(console_total["sent"]) > 0
    assert int(dispenser_total["received"]) >= int(console_total["replies"])
    # A refused command raises, with the program's reason.
    with pytest.raises(fuelbench.CommandError) as refused:
        console.command("fuel")
    assert refused.value.reason == "unknown command: fuel"
