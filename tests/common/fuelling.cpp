#include "tests/common/fuelling.h"

#include "link/protocol.h"
#include "tests/common/programdriver.h"

#include <QtTest>

namespace fuelling {

namespace {

const QString kOk = QStringLiteral("ok");

// The box's figure: the totals counter the dispenser reports, in centilitres, shown in litres with
// the decimal comma of the programs' Russian locale.
QString totalsBox()
{
    const auto litres = QString::number(wire::kTotalsCounter / 100);
    const auto hundredths =
        QStringLiteral("%1").arg(wire::kTotalsCounter % 100, 2, 10, QLatin1Char('0'));
    return QStringLiteral("box: Заправлено с начала эксплуатации %1,%2 литров.")
        .arg(litres, hundredths);
}

} // namespace

void oneLitreNozzleFirst(ProgramDriver &dispenser, ProgramDriver &console)
{
    QCOMPARE(dispenser.command("click Button5"), kOk);
    QVERIFY(console.waitFor("visible Label10", "true"));
    QCOMPARE(console.command("enabled Button5"), QStringLiteral("true"));
    QCOMPARE(console.command("set Edit2 1"), kOk);
    QVERIFY(console.press("Button5", "enabled Button5", "false")); // Started
    // Fuelling to the limit of 1 litre, then Stop with the nozzle still lifted.
    QVERIFY(dispenser.waitFor("visible Label10", "true"));
    QVERIFY(console.waitFor("get LEDNumber1", "1,00"));
    QVERIFY(console.waitFor("get LEDNumber2", "2,50"));
    QCOMPARE(console.command("get AdvLed1"), QStringLiteral("red on"));
    // Nozzle hung: End; the console reads the transaction and ends it.
    QCOMPARE(dispenser.command("click Button5"), kOk);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QCOMPARE(console.command("get AdvLed1"), QStringLiteral("green on"));
    QCOMPARE(console.command("get Edit1"), QStringLiteral("2,50"));
    QCOMPARE(dispenser.command("get LEDNumber1"), QStringLiteral("1,00"));
    QCOMPARE(dispenser.command("get LEDNumber2"), QStringLiteral("2,50"));
}

void fiveByAmountPresetFirst(ProgramDriver &dispenser, ProgramDriver &console)
{
    QCOMPARE(console.command("set RadioGroup1 сумам"), kOk);
    QCOMPARE(console.command("set Edit2 5"), kOk);
    QVERIFY(console.press("Button5", "enabled Button6", "true"));
    QCOMPARE(console.command("enabled Button5"), QStringLiteral("false"));
    QCOMPARE(dispenser.command("click Button5"), kOk);
    QVERIFY(console.waitFor("get LEDNumber2", "5,00"));
    QVERIFY(console.waitFor("get LEDNumber1", "2,00"));
    QCOMPARE(dispenser.command("click Button5"), kOk);
    QVERIFY(console.waitFor("enabled Button9", "true"));
}

void totalsInABox(ProgramDriver &console, std::chrono::milliseconds perClick)
{
    QString box;
    for (int attempt = 0; attempt < 5 && box.isEmpty(); ++attempt) {
        QCOMPARE(console.command("click Button8"), kOk);
        box = console.waitForEvent(perClick);
    }
    QCOMPARE(box, totalsBox());
    QCOMPARE(console.command("answer ok"), kOk);
}

} // namespace fuelling
