from decimal import Decimal as D
from fuelbench import Display, State

def test_ten_litres(dispenser, console):
    console.preset(volume=D("10"), price=D("2.50"))
    dispenser.wait_state(State.AUTHORISED)
    dispenser.nozzle_up()
    console.wait_state(State.STOP, timeout=60)
    dispenser.nozzle_down()
    console.wait_state(State.IDLE)
    assert console.display() == dispenser.display() == Display(D("10"), D("25"), D("2.50"))
    assert console.totals() == dispenser.totals()
