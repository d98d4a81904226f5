// A new user whose system writes decimals with a point: both programs started as the bench starts
// them, a whole fuelling with the console's default price and dose.

#include "tests/common/programdriver.h"

#include <QtTest>

class TestPointLocale : public QObject
{
    Q_OBJECT
private slots:
    void fuellingWithTheDefaults();
};

void TestPointLocale::fuellingWithTheDefaults()
{
    // The programs take the locale from the environment they are started in.
    qputenv("LC_ALL", "C.UTF-8");
    VirtualCable cable;
    QVERIFY(cable.ready());
    ProgramDriver dispenser(dispenserProgram(), cable.dispenserEnd());
    ProgramDriver console(consoleProgram(), cable.consoleEnd());
    qunsetenv("LC_ALL");
    QVERIFY(dispenser.started() && console.started());
    const auto ok = QStringLiteral("ok");

    QCOMPARE(console.command("get Edit1"), QStringLiteral("2.50"));
    QCOMPARE(console.command("get Edit2"), QStringLiteral("9"));
    QCOMPARE(dispenser.command("set LabeledEdit1 300"), ok); // a short start delay
    QCOMPARE(dispenser.command("click Button1"), ok);
    QCOMPARE(console.command("set Edit3 100"), ok);
    QCOMPARE(console.command("click Button1"), ok);
    QCOMPARE(dispenser.command("click Button5"), ok); // nozzle lifted
    QVERIFY(console.waitFor("visible Label10", "true")); // "Запрос": Calling reported
    QVERIFY(console.press(QStringLiteral("Button5"), QStringLiteral("enabled Button5"),
                          QStringLiteral("false")));
    QVERIFY(console.waitFor("get LEDNumber1", "9.00", std::chrono::seconds(30)));
    QVERIFY(console.waitFor("get LEDNumber2", "22.50"));
    QCOMPARE(dispenser.command("click Button5"), ok); // nozzle hung: the console ends it
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QCOMPARE(dispenser.command("get LEDNumber3"), QStringLiteral("2.50"));
    QVERIFY(console.events().isEmpty()); // no box, no error report
}

QTEST_GUILESS_MAIN(TestPointLocale)
#include "tst_pointlocale.moc"
