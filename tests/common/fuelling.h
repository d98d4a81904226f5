#pragma once
// The fuellings the end-to-end suites make between the two real programs, native or under Wine,
// on a cable or through a server: through the control channels, as an operator at the console and
// a driver at the dispenser make them. The dispenser as it starts (its price 2,50, the step small
// enough for a short run), the console polling it and having seen it idle.
//
// The dispenser is asked only what a fuelling needs: a Windows dispenser under Wine answers its
// control channel on the thread that answers the line, and a reply late past the console's tick
// is an exchange lost.
//
// A step that fails records it the QtTest way and the fuelling stops there; the caller goes on
// only while !QTest::currentTestFailed(), so that the failure names the step.

#include <chrono>

class ProgramDriver;

namespace fuelling {

// By volume, the nozzle lifted first: "Запрос" shows and "Пуск" starts 1 litre, at which the
// dispenser stops with the nozzle still up (the console's lamp red); the nozzle hung ends it, the
// console reads the transaction and ends it (its lamp green), and both show 1,00 litre for 2,50.
void oneLitreNozzleFirst(ProgramDriver &dispenser, ProgramDriver &console);

// By amount, the preset first (the dispenser authorised: only "Стоп" on the console), then the
// nozzle: 5,00 is 2,00 litres; the nozzle hung ends it.
void fiveByAmountPresetFirst(ProgramDriver &dispenser, ProgramDriver &console);

// The totals counter, in a box that holds the poll cycle until it is answered: clicked again when
// no box came within `perClick` (the protocol may drop the request), and answered.
void totalsInABox(ProgramDriver &console, std::chrono::milliseconds perClick);

} // namespace fuelling
