// The port selector's order: plain text without regard to case, digits compared as characters.

#include "portlist.h"

#include <QTest>

// Checks the port order on fixed lists and on the machine's own ports. The table feeds
// sortPortNames() with names and their expected order, compared without case. The system test has
// no fixed list to expect, so it checks each name's form and each neighbouring pair.
class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    void sortPortNames_data();
    void sortPortNames();
    void systemPortsAreNamesInThatOrder();
};

void TestPortList::sortPortNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");
    // The fourth characters decide: '1' sorts before '2', whatever number follows.
    QTest::newRow("COM10 before COM2")
        << QStringList{"COM2", "COM10", "COM1"} << QStringList{"COM1", "COM10", "COM2"};
    QTest::newRow("ttyS10 before ttyS2") << QStringList{"ttyS2", "ttyS10", "ttyS0", "ttyS1"}
                                         << QStringList{"ttyS0", "ttyS1", "ttyS10", "ttyS2"};
    QTest::newRow("case ignored") << QStringList{"com3", "COM1", "Com2"}
                                  << QStringList{"COM1", "Com2", "com3"};
    QTest::newRow("kinds of device") << QStringList{"ttyUSB0", "ttyS0", "ttyACM1", "ttyAMA0"}
                                     << QStringList{"ttyACM1", "ttyAMA0", "ttyS0", "ttyUSB0"};
    QTest::newRow("lower case letter against upper case one")
        << QStringList{"ttyb", "ttyA", "ttya", "ttyB"}
        << QStringList{"ttyA", "ttya", "ttyb", "ttyB"};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

void TestPortList::sortPortNames()
{
    // The fetched list is sorted in place. The call needs its leading "::" because this method
    // hides the free function of the same name.
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    ::sortPortNames(names);
    // Names that differ only in case keep no particular order among themselves.
    QCOMPARE(names.size(), sorted.size());
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(names[i].toLower(), sorted[i].toLower());
}

void TestPortList::systemPortsAreNamesInThatOrder()
{
    // A machine without ports gives an empty list, and both loops pass.
    const QStringList ports = systemSerialPorts();
    for (const QString &name : ports)
        QVERIFY2(!name.isEmpty() && !name.contains(QLatin1Char('/')), qPrintable(name));
    // Equality is allowed, as names differing only in case compare as 0.
    for (int i = 1; i < ports.size(); ++i)
        QVERIFY2(QString::compare(ports[i - 1], ports[i], Qt::CaseInsensitive) <= 0,
                 qPrintable(ports[i - 1] + QLatin1Char(' ') + ports[i]));
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
