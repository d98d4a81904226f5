// The port list's details and the return of a lost port, on a list of the test's own: what each
// entry's tooltip says, and which port is opened again after an unplug (the same adapter, by its
// stable name or serial number where the list gives one, else the same name), and which not.

#include "link/error.h"
#include "log/logpane.h"
#include "serial/portlist.h"
#include "serial/serialportadapter.h"
#include "serial/serverprobe.h"
#include "shell/portselector.h"
#include "shell/portwatchmenu.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include "serial/devicechange.h"

#include <windows.h>

#include <dbt.h>
#else
#include "tests/common/serverbehindcable.h"

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A list written as text, for the tables: entries separated by spaces, each a name with its
// stable name after '@' and its serial number after '#' ("ttyFAKE0@usb-A#SN1 ttyFAKE1"). The
// names are no device of the machine, so only the list decides whether one is there.
QList<PortInfo> ports(const QString &text)
{
    QList<PortInfo> out;
    const QStringList entries = text.split(u' ', Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        PortInfo port;
        QString rest = entry;
        if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
            port.serialNumber = rest.mid(hash + 1);
            rest.truncate(hash);
        }
        if (const qsizetype at = rest.indexOf(u'@'); at >= 0) {
            port.stableName = rest.mid(at + 1);
            rest.truncate(at);
        }
        port.name = rest;
        out << port;
    }
    return out;
}

// A selector over a list the test sets, its watch, and what the watch opened.
struct Bench
{
    explicit Bench(bool opens = true)
    {
        allowTypedPort(&selector);
        // As the window does: an opening that succeeds tells the watch of the port it opened.
        watch = new PortWatch(
            [this, opens](const QString &name) {
                openedNames << name;
                if (opens)
                    watch->opened(name);
                return opens;
            },
            &selector);
        QObject::connect(watch, &PortWatch::portsRead, [this](const QList<PortInfo> &ports) {
            if (portList(&selector) != ports)
                setPortList(&selector, ports);
        });
        watch->setPortSource([this] { return listed; });
        watch->setOpenProbe([this](const QString &) { return opensQuietly; });
        watch->setLookInterval(0); // the test looks when it changes the list
    }
    // The list changes and the watch looks at it.
    void show(const QString &text)
    {
        listed = ports(text);
        watch->look();
    }

    QComboBox selector;
    PortWatch *watch = nullptr;
    QList<PortInfo> listed;
    bool opensQuietly = true; // what the quiet try of a port back at its loss finds
    QStringList openedNames; // the name of each opening the watch started
};

} // namespace

Q_DECLARE_METATYPE(PortInfo)

class TestPortWatch : public QObject
{
    Q_OBJECT

private slots:
    void tooltips_data();
    void tooltips();
    void tooltipsFollowTheList();
    void sameAdapter_data();
    void sameAdapter();
    void serialNumberOfInstance_data();
    void serialNumberOfInstance();
#ifndef Q_OS_WIN
    void stableLink_data();
    void stableLink();
#endif
    void lostPortReturns_data();
    void lostPortReturns();
    void failedReopenIsNotRepeated_data();
    void failedReopenIsNotRepeated();
    void reopeningSwitchedOff();
    void userClosedPortIsNotReopened();
    void portBackAtItsLossIsLookedAtSoon();
    void networkPortIsAskedForAgain_data();
    void networkPortIsAskedForAgain();
#ifndef Q_OS_WIN
    void cableBackAtOnceIsOpenedAgain();
    void lostServerIsAskedWithoutWaiting_data();
    void lostServerIsAskedWithoutWaiting();
#endif
    void logSaysWhatHappened();
#ifdef Q_OS_WIN
    void deviceChangeMessages_data();
    void deviceChangeMessages();
    void deviceChangeBroadcastReadsTheList();
#endif
};

// ---- What each entry's tooltip says ----------------------------------------------------------

void TestPortWatch::tooltips_data()
{
    QTest::addColumn<PortInfo>("port");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("nothing known: the name")
        << PortInfo{"ttyS0", {}, {}, {}, {}} << QStringLiteral("ttyS0");
    QTest::newRow("a USB adapter on Linux")
        << PortInfo{"ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI",
                    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}
        << QStringLiteral(
               "ttyUSB0\nFT232R USB UART\nИзготовитель: FTDI\nСерийный номер: "
               "A50285BI\n/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QTest::newRow("a Windows port without a serial number")
        << PortInfo{"COM3",
                    "USB-SERIAL CH340 (COM3)",
                    "wch.cn",
                    {},
                    "USB\\VID_1A86&PID_7523\\5&2C9D3A1&0&2"}
        << QStringLiteral("COM3\nUSB-SERIAL CH340 (COM3)\nИзготовитель: wch.cn\n"
                          "USB\\VID_1A86&PID_7523\\5&2C9D3A1&0&2");
    QTest::newRow("the manufacturer not said twice")
        << PortInfo{"ttyACM0", "Arduino", "Arduino", {}, {}} << QStringLiteral("ttyACM0\nArduino");
    QTest::newRow("only a serial number") << PortInfo{"ttyUSB1", {}, {}, "0001", {}}
                                          << QStringLiteral("ttyUSB1\nСерийный номер: 0001");
}

void TestPortWatch::tooltips()
{
    QFETCH(PortInfo, port);
    QFETCH(QString, tooltip);
    QComboBox selector;
    allowTypedPort(&selector);
    const PortInfo plain{"ttyS9", {}, {}, {}, {}};
    setPortList(&selector, {port, plain});

    QCOMPARE(selector.itemData(0, Qt::ToolTipRole).toString(), tooltip);
    QCOMPARE(selector.itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("ttyS9"));
    // What was listed is what the selector holds.
    QCOMPARE(portList(&selector), (QList<PortInfo>{port, plain}));
    // The closed selector tells the same of the chosen port, and only the text of a typed one.
    selector.setCurrentIndex(0);
    QCOMPARE(selector.toolTip(), tooltip);
    selector.setEditText(QStringLiteral("/tmp/typed"));
    QCOMPARE(selector.toolTip(), QStringLiteral("/tmp/typed"));
}

// The system gives an adapter's link a moment after its device: the same name with more details
// is a change of the list, and the tooltip tells it; the user's choice stays.
void TestPortWatch::tooltipsFollowTheList()
{
    Bench bench;
    bench.show(QStringLiteral("ttyFAKE0 ttyFAKE1"));
    bench.selector.setCurrentIndex(1);
    bench.show(QStringLiteral("ttyFAKE0 ttyFAKE1@usb-B#SN2"));
    QCOMPARE(bench.selector.currentIndex(), 1);
    QCOMPARE(bench.selector.itemData(1, Qt::ToolTipRole).toString(),
             QStringLiteral("ttyFAKE1\nСерийный номер: SN2\nusb-B"));
    QCOMPARE(bench.selector.toolTip(), QStringLiteral("ttyFAKE1\nСерийный номер: SN2\nusb-B"));
    QCOMPARE(bench.selector.itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("ttyFAKE0"));
}

// ---- Which entries are the same adapter ------------------------------------------------------

void TestPortWatch::sameAdapter_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    const int same = int(Adapter::Same), different = int(Adapter::Different),
              unknown = int(Adapter::Unknown);

    QTest::newRow("same stable name, other port name") << "ttyUSB0@usb-A"
                                                       << "ttyUSB1@usb-A" << same;
    QTest::newRow("other stable name, same port name") << "ttyUSB0@usb-A"
                                                       << "ttyUSB0@usb-B" << different;
    QTest::newRow("stable names decide over serial numbers") << "ttyUSB0@usb-A#1"
                                                             << "ttyUSB0@usb-B#1" << different;
    QTest::newRow("same serial number, no stable names") << "ttyUSB0#SN1"
                                                         << "ttyUSB3#SN1" << same;
    QTest::newRow("other serial number") << "ttyUSB0#SN1"
                                         << "ttyUSB0#SN2" << different;
    QTest::newRow("stable name not there yet: by serial number") << "ttyUSB0@usb-A#SN1"
                                                                 << "ttyUSB0#SN1" << same;
    QTest::newRow("stable name not there yet, no serial number") << "ttyUSB0@usb-A"
                                                                 << "ttyUSB0" << unknown;
    QTest::newRow("nothing known of either") << "ttyS0"
                                             << "ttyS0" << unknown;
}

void TestPortWatch::sameAdapter()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(int(::sameAdapter(ports(a).first(), ports(b).first())), expected);
    QCOMPARE(int(::sameAdapter(ports(b).first(), ports(a).first())), expected);
}

void TestPortWatch::serialNumberOfInstance_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("serial");
    QTest::newRow("the device's own") << "USB\\VID_0403&PID_6001\\A50285BI"
                                      << "A50285BI";
    QTest::newRow("made up by Windows") << "USB\\VID_1A86&PID_7523\\5&2C9D3A1&0&2"
                                        << "";
    QTest::newRow("a port on the board: no adapter's") << "ACPI\\PNP0501\\1"
                                                       << "";
    QTest::newRow("lower case bus") << "usb\\vid_0403&pid_6001\\A50285BI"
                                    << "A50285BI";
    QTest::newRow("no instance part") << "USB\\VID_0403&PID_6001"
                                      << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPortWatch::serialNumberOfInstance()
{
    QFETCH(QString, instance);
    QFETCH(QString, serial);
    QCOMPARE(::serialNumberOfInstance(instance), serial);
}

#ifndef Q_OS_WIN
void TestPortWatch::stableLink_data()
{
    QTest::addColumn<QString>("device"); // in the test's dev folder
    QTest::addColumn<QString>("link"); // its stable name there, or nothing

    QTest::newRow("the link to it") << "ttyUSB0"
                                    << "usb-FTDI_A-if00-port0";
    QTest::newRow("another device's link is not its") << "ttyUSB1"
                                                      << "usb-FTDI_B-if00-port0";
    QTest::newRow("no link to it") << "ttyUSB2"
                                   << "";
    QTest::newRow("a device that is not there") << "ttyUSB9"
                                                << "";
}

// The stable name of a device is the link in the by-id folder that leads to it, whatever other
// links (to other devices, dangling ones, plain files) the folder holds.
void TestPortWatch::stableLink()
{
    QFETCH(QString, device);
    QFETCH(QString, link);
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    const QString byId = dev + QStringLiteral("/serial/by-id");
    QVERIFY(QDir().mkpath(byId));
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyUSB2"}) {
        QFile f(dev + u'/' + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"),
                        byId + QStringLiteral("/usb-FTDI_A-if00-port0")));
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB1"),
                        byId + QStringLiteral("/usb-FTDI_B-if00-port0")));
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB7"), byId + QStringLiteral("/usb-gone")));
    QFile plain(byId + QStringLiteral("/a-plain-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));

    const QString expected = link.isEmpty() ? QString() : byId + u'/' + link;
    QCOMPARE(stableLinkTo(dev + u'/' + device, byId), expected);
}
#endif

// ---- Which port is opened again --------------------------------------------------------------

void TestPortWatch::lostPortReturns_data()
{
    QTest::addColumn<QString>("atOpen"); // the list when the port is opened (by its first name)
    QTest::addColumn<QString>("atLoss"); // the list when its loss shows on the line
    // The list at each look after the loss; instead of a look, "LOST": the port reports its loss
    // again, "OPEN": the user closes the port and opens it again.
    QTest::addColumn<QStringList>("looks");
    // What each look did: "" nothing, "open NAME" opened that port again, "other NAME" told of
    // another adapter under that name.
    QTest::addColumn<QStringList>("done");

    const QString a = QStringLiteral("ttyFAKE0@usb-A#SN1");
    QTest::newRow("same adapter, same name")
        << a << "" << QStringList{"ttyFAKE1", a} << QStringList{"", "open ttyFAKE0"};
    QTest::newRow("same adapter under another name")
        << a << "ttyFAKE1" << QStringList{"ttyFAKE1 ttyFAKE3@usb-A#SN1"}
        << QStringList{"open ttyFAKE3"};
    QTest::newRow("another adapter under the name, told once, then the same one")
        << a << ""
        << QStringList{"ttyFAKE0@usb-B#SN2", "ttyFAKE0@usb-B#SN2",
                       "ttyFAKE0@usb-B#SN2 ttyFAKE1@usb-A#SN1"}
        << QStringList{"other ttyFAKE0", "", "open ttyFAKE1"};
    QTest::newRow("two other adapters in turn under the name")
        << a << "" << QStringList{"ttyFAKE0@usb-B#SN2", "", "ttyFAKE0@usb-C#SN3"}
        << QStringList{"other ttyFAKE0", "", "other ttyFAKE0"};
    QTest::newRow("another adapter by serial number only")
        << "ttyFAKE0#SN1"
        << "" << QStringList{"ttyFAKE0#SN2"} << QStringList{"other ttyFAKE0"};
    QTest::newRow("the name back before the adapter's link: waited for")
        << "ttyFAKE0@usb-A"
        << "" << QStringList{"ttyFAKE0", "ttyFAKE0@usb-A"} << QStringList{"", "open ttyFAKE0"};
    QTest::newRow("known by serial number when opened, back with its link")
        << "ttyFAKE0#SN1"
        << "" << QStringList{"ttyFAKE0@usb-A#SN1"} << QStringList{"open ttyFAKE0"};
    QTest::newRow("nothing known: the same name")
        << "ttyFAKE0 ttyFAKE1"
        << "ttyFAKE1" << QStringList{"ttyFAKE1", "ttyFAKE0 ttyFAKE1"}
        << QStringList{"", "open ttyFAKE0"};
    QTest::newRow("nothing known: another name is not it")
        << "ttyFAKE0"
        << "" << QStringList{"ttyFAKE1", "ttyFAKE1@usb-A#SN1"} << QStringList{"", ""};
    // The port's own loss counts as its going away, though it be back (a cable restarted at once)
    // by the time the loss is read.
    QTest::newRow("back before its loss showed")
        << a << a << QStringList{a} << QStringList{"open ttyFAKE0"};
    QTest::newRow("nothing known, back before its loss showed")
        << "ttyFAKE0"
        << "ttyFAKE0" << QStringList{"ttyFAKE0"} << QStringList{"open ttyFAKE0"};
    // Once: opened again on its loss alone and lost again, it must be seen gone first.
    QTest::newRow("lost again while listed: not opened until it has gone")
        << a << a << QStringList{a, "LOST", a, "", a}
        << QStringList{"open ttyFAKE0", "", "", "", "open ttyFAKE0"};
    QTest::newRow("seen gone and back, lost again while listed: opened again")
        << a << "" << QStringList{a, "LOST", a}
        << QStringList{"open ttyFAKE0", "", "open ttyFAKE0"};
    QTest::newRow("opened by the user since, lost again while listed: opened again")
        << a << a << QStringList{a, "OPEN", "LOST", a}
        << QStringList{"open ttyFAKE0", "", "", "open ttyFAKE0"};
    QTest::newRow("gone before its loss showed on the line")
        << a << "" << QStringList{a} << QStringList{"open ttyFAKE0"};
}

void TestPortWatch::lostPortReturns()
{
    QFETCH(QString, atOpen);
    QFETCH(QString, atLoss);
    QFETCH(QStringList, looks);
    QFETCH(QStringList, done);
    Bench bench;
    QStringList did;
    connect(bench.watch, &PortWatch::reopened, this,
            [&did](const QString &name) { did.last() = QStringLiteral("open ") + name; });
    connect(bench.watch, &PortWatch::otherAdapter, this,
            [&did](const QString &name) { did.last() = QStringLiteral("other ") + name; });
    bench.show(atOpen);
    bench.selector.setCurrentIndex(0);
    bench.watch->opened(bench.selector.currentText());

    bench.listed = ports(atLoss);
    bench.watch->lost();
    for (const QString &state : looks) {
        did << QString();
        if (state == QStringLiteral("LOST")) {
            bench.watch->lost();
        } else if (state == QStringLiteral("OPEN")) {
            bench.watch->forget();
            bench.watch->opened(bench.selector.currentText());
        } else {
            bench.show(state);
        }
    }

    QCOMPARE(did, done);
    // The selector named the port the watch opened.
    QStringList opened;
    for (const QString &step : done) {
        if (step.startsWith(QStringLiteral("open ")))
            opened << step.mid(5);
    }
    QCOMPARE(bench.openedNames, opened);
    QCOMPARE(bench.watch->waiting(), opened.isEmpty());
}

void TestPortWatch::failedReopenIsNotRepeated_data()
{
    QTest::addColumn<QString>("atLoss");
    QTest::addColumn<QStringList>("looks");
    QTest::addColumn<bool>("opensQuietly"); // the quiet try of a port back at its loss
    QTest::addColumn<int>("tries"); // the openings the watch started

    const QString a = QStringLiteral("ttyFAKE0#SN1");
    QTest::newRow("gone and back: one try") << "" << QStringList{a, "", a, "", a} << true << 1;
    // Still listed when its loss was read, it may not have gone yet (a device on its way out):
    // one try on the loss's word, then one more once it has been seen gone and back.
    QTest::newRow("listed at its loss: one try, one more when back")
        << a << QStringList{a, a, "", a, "", a} << true << 2;
    // Still listed and the dead device still (a Windows name mapped to nothing): not tried, so no
    // second report of the one loss, until it has been seen gone and back.
    QTest::newRow("listed at its loss, does not open: no try until back")
        << a << QStringList{a, a, "", a, "", a} << false << 1;
}

// One try: a port that comes back but does not open (its report says why) is not tried again at
// every look.
void TestPortWatch::failedReopenIsNotRepeated()
{
    QFETCH(QString, atLoss);
    QFETCH(QStringList, looks);
    QFETCH(bool, opensQuietly);
    QFETCH(int, tries);
    Bench bench(false);
    bench.opensQuietly = opensQuietly;
    QSignalSpy reopened(bench.watch, &PortWatch::reopened);
    bench.show(QStringLiteral("ttyFAKE0#SN1"));
    bench.selector.setCurrentIndex(0);
    bench.watch->opened(QStringLiteral("ttyFAKE0"));
    bench.listed = ports(atLoss);
    bench.watch->lost();
    for (const QString &state : looks)
        bench.show(state);
    QCOMPARE(bench.openedNames, QStringList(tries, QStringLiteral("ttyFAKE0")));
    QCOMPARE(reopened.size(), 0);
    QVERIFY(!bench.watch->waiting());
}

void TestPortWatch::reopeningSwitchedOff()
{
    Bench bench;
    bench.show(QStringLiteral("ttyFAKE0#SN1"));
    bench.selector.setCurrentIndex(0);
    bench.watch->opened(QStringLiteral("ttyFAKE0"));
    bench.watch->setReopening(false);
    bench.listed.clear();
    bench.watch->lost();
    bench.show(QStringLiteral("ttyFAKE0#SN1"));
    QCOMPARE(bench.openedNames, QStringList());

    // Switched off while waiting: the wait ends.
    bench.watch->setReopening(true);
    bench.watch->opened(QStringLiteral("ttyFAKE0"));
    bench.listed.clear();
    bench.watch->lost();
    QVERIFY(bench.watch->waiting());
    bench.watch->setReopening(false);
    bench.show(QStringLiteral("ttyFAKE0#SN1"));
    QCOMPARE(bench.openedNames, QStringList());
}

void TestPortWatch::userClosedPortIsNotReopened()
{
    Bench bench;
    bench.show(QStringLiteral("ttyFAKE0"));
    bench.selector.setCurrentIndex(0);
    bench.watch->opened(QStringLiteral("ttyFAKE0"));
    bench.watch->forget(); // closed by the user
    bench.listed.clear();
    bench.watch->lost(); // a loss reported afterwards has nothing to wait for
    bench.show(QString());
    bench.show(QStringLiteral("ttyFAKE0"));
    QCOMPARE(bench.openedNames, QStringList());
}

// A port back before its loss is read has left no change of the folders to wake the watch: it
// looks again by itself.
void TestPortWatch::portBackAtItsLossIsLookedAtSoon()
{
    Bench bench;
    bench.show(QStringLiteral("ttyFAKE0"));
    bench.selector.setCurrentIndex(0);
    bench.watch->opened(QStringLiteral("ttyFAKE0"));
    bench.watch->lost();
    QTRY_COMPARE_WITH_TIMEOUT(bench.openedNames, QStringList{QStringLiteral("ttyFAKE0")}, 5000);
}

// A line served over the network is in no list and no folder: once lost, its server is asked
// again (the quiet probe, a connection made and closed) until it answers, and the port is opened
// then, under its name. Asked, it is opened once; switched off, it is not asked for any more.
void TestPortWatch::networkPortIsAskedForAgain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reopening");
    QTest::addColumn<QStringList>("opened");

    const QString telnet = QStringLiteral("rfc2217://127.0.0.1:2001");
    const QString raw = QStringLiteral("tcp://10.0.0.7:4001");
    QTest::newRow("rfc2217") << telnet << true << QStringList{telnet};
    QTest::newRow("tcp") << raw << true << QStringList{raw};
    QTest::newRow("reopening off") << telnet << false << QStringList{};
}

void TestPortWatch::networkPortIsAskedForAgain()
{
    QFETCH(QString, name);
    QFETCH(bool, reopening);
    QFETCH(QStringList, opened);

    Bench bench;
    bench.show(QStringLiteral("ttyFAKE0")); // a local port listed: not the one lost
    int asked = 0;
    bench.opensQuietly = false; // the server is down
    bench.watch->setOpenProbe([&](const QString &probed) {
        if (probed == name)
            ++asked;
        return bench.opensQuietly;
    });
    bench.selector.setEditText(name);
    bench.watch->opened(name);
    bench.watch->setReopening(reopening);
    bench.watch->lost();
    QCOMPARE(bench.watch->waiting(), reopening);
    if (reopening) {
        // Nothing in the list changes: the watch asks again by itself.
        const int before = asked;
        QTRY_VERIFY_WITH_TIMEOUT(asked >= before + 2, 10000);
        QCOMPARE(bench.openedNames, QStringList());
        bench.opensQuietly = true; // the server is back
        QTRY_COMPARE_WITH_TIMEOUT(bench.openedNames, opened, 10000);
        QVERIFY(!bench.watch->waiting());
        const int afterReopen = asked;
        QTest::qWait(2500); // no more asking once it is open
        QCOMPARE(asked, afterReopen);
    } else {
        bench.opensQuietly = true;
        QTest::qWait(2500);
        QCOMPARE(asked, 0);
    }
    QCOMPARE(bench.openedNames, opened);
}

#ifndef Q_OS_WIN
// A virtual cable ended and started again at once, as a user restarting socat does: its link is
// back before the port's loss is read. The port is opened again, on the new cable.
void TestPortWatch::cableBackAtOnceIsOpenedAgain()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString end = dir.filePath(QStringLiteral("end"));
    const QString far = dir.filePath(QStringLiteral("far"));
    // Waited for without the event loop, so that the loss is read only after the return.
    const auto plugIn = [&](QProcess &socat) {
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("pty,raw,echo=0,link=") + end,
                     QStringLiteral("pty,raw,echo=0,link=") + far});
        QDeadlineTimer deadline(5000);
        while (!(QFileInfo::exists(end) && QFileInfo::exists(far)) && !deadline.hasExpired())
            QThread::msleep(1);
        return QFileInfo::exists(end) && QFileInfo::exists(far);
    };
    QProcess first, second;
    const auto unplug = qScopeGuard([&] {
        for (QProcess *socat : {&first, &second}) {
            socat->terminate();
            socat->waitForFinished(5000);
        }
    });
    QVERIFY(plugIn(first));

    SerialPortAdapter port;
    PortWatch *watch = nullptr;
    watch = new PortWatch(
        [&](const QString &name) {
            port.setPortName(name);
            try {
                port.open();
            } catch (const wire::Error &) {
                return false;
            }
            watch->opened(name);
            return true;
        },
        &port);
    QSignalSpy reopened(watch, &PortWatch::reopened);
    int losses = 0;
    port.OnLineLost = [&](const QString &) {
        ++losses;
        watch->lost();
        port.close();
    };
    port.setPortName(end);
    QVERIFY_THROWS_NO_EXCEPTION(port.open());
    watch->opened(end);

    first.terminate();
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(plugIn(second));
    QTRY_COMPARE_WITH_TIMEOUT(reopened.size(), 1, 5000);
    QCOMPARE(reopened.first().first().toString(), end);
    QCOMPARE(losses, 1);
    QVERIFY(port.isOpen());

    // The new cable's far end reaches it.
    const int farEnd = ::open(QFile::encodeName(far).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(farEnd >= 0);
    QCOMPARE(::write(farEnd, "x", 1), ssize_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(port.bytesWaiting(), 1, 5000);
    ::close(farEnd);
    port.close();
}

// A lost network port's server is asked without waiting for its answer, so the window goes on
// while a host that has vanished leaves the question unanswered: a look returns with the ask still
// under way, and the answer comes later. Asked until it takes a connection, the port is opened
// again then. A stopped server on this host refuses at once; a host behind a pulled cable answers
// nothing, and each ask ends on its time-out.
void TestPortWatch::lostServerIsAskedWithoutWaiting_data()
{
    QTest::addColumn<bool>("cable");
    QTest::newRow("server stopped") << false;
    QTest::newRow("cable pulled") << true;
}

void TestPortWatch::lostServerIsAskedWithoutWaiting()
{
    QFETCH(bool, cable);

    // The server and how it goes away and comes back.
    std::unique_ptr<ServerBehindCable> behindCable;
    QTcpServer local;
    QString name;
    std::function<bool()> leave, comeBack;
    if (cable) {
        if (::geteuid() != 0)
            QSKIP("a network namespace with a virtual cable needs root");
        behindCable = std::make_unique<ServerBehindCable>();
        if (!behindCable->ready())
            QSKIP("this system allows no network namespace with a veth pair (ip netns, ip link)");
        name = behindCable->name();
        leave = [&] { return behindCable->pull(); };
        comeBack = [&] { return behindCable->plugIn(); };
    } else {
        QVERIFY(local.listen(QHostAddress::LocalHost));
        const quint16 port = local.serverPort();
        name = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
        leave = [&] {
            local.close();
            return true;
        };
        comeBack = [&, port] { return local.listen(QHostAddress::LocalHost, port); };
    }

    QObject owner;
    QStringList opened;
    PortWatch *watch = nullptr;
    watch = new PortWatch(
        [&](const QString &reopened) {
            opened << reopened;
            watch->opened(reopened);
            return true;
        },
        &owner);
    watch->setPortSource([] { return QList<PortInfo>(); });
    watch->setLookInterval(0);
    auto *probe = owner.findChild<ServerProbe *>();
    QVERIFY(probe);
    QSignalSpy answers(probe, &ServerProbe::answered);

    watch->opened(name);
    QVERIFY(leave());
    watch->lost();
    watch->look();
    QVERIFY(watch->askingServer()); // the look did not wait for the answer
    // Unanswered or refused, again and again: the port is still waited for, not opened.
    QTRY_VERIFY_WITH_TIMEOUT(answers.size() >= 2, 15000);
    for (const QList<QVariant> &answer : std::as_const(answers))
        QCOMPARE(answer.value(0).toBool(), false);
    QCOMPARE(opened, QStringList());
    QVERIFY(watch->waiting());
    // A look on the retry, once an ask has ended, asks again and returns before the answer.
    watch->look();
    QVERIFY(watch->askingServer());

    QVERIFY(comeBack());
    QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{name}, 15000);
    QVERIFY(!watch->waiting());
    QVERIFY(!watch->askingServer()); // nothing more is asked once it is open
}
#endif

// The window's watch: its switch in the "Линия" menu, and its lines in the log.
void TestPortWatch::logSaysWhatHappened()
{
    QComboBox selector;
    allowTypedPort(&selector);
    QMenuBar bar;
    bar.addMenu(QStringLiteral("Файл"));
    bar.addMenu(QStringLiteral("Линия"));
    LogPane log;
    QStringList openedNames;
    PortWatch *watch = addPortWatch(
        &selector, &bar, &log,
        [&] {
            openedNames << selector.currentText();
            return true;
        },
        &selector);
    QList<PortInfo> listed = ports(QStringLiteral("ttyFAKE0@usb-A"));
    watch->setPortSource([&] { return listed; });
    watch->setLookInterval(0);
    auto *again = bar.findChild<QAction *>(QStringLiteral("ReopenPort"));
    QVERIFY(again);
    QVERIFY(again->isCheckable() && again->isChecked());

    watch->look();
    selector.setCurrentIndex(0);
    watch->opened(QStringLiteral("ttyFAKE0"));
    listed.clear();
    watch->lost();
    for (const char *state : {"ttyFAKE0@usb-B", "ttyFAKE0@usb-B ttyFAKE1@usb-A"}) {
        listed = ports(QLatin1String(state));
        watch->look();
    }
    QCOMPARE(openedNames, QStringList{QStringLiteral("ttyFAKE1")});
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("Порт ttyFAKE0: другой адаптер, не открыт"),
                          QStringLiteral("Порт ttyFAKE1 открыт снова")}));

    // Unchecked, the next loss is not waited for.
    again->setChecked(false);
    QVERIFY(!watch->reopening());
    listed.clear();
    watch->lost();
    QVERIFY(!watch->waiting());
}

#ifdef Q_OS_WIN
// ---- Windows: the system's word of a device change ------------------------------------------

void TestPortWatch::deviceChangeMessages_data()
{
    QTest::addColumn<int>("event"); // the message's wParam
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("comPortInterface"); // the interface's class, for an interface
    QTest::addColumn<bool>("portChange");

    QTest::newRow("a port arrived")
        << int(DBT_DEVICEARRIVAL) << int(DBT_DEVTYP_PORT) << false << true;
    QTest::newRow("a port went") << int(DBT_DEVICEREMOVECOMPLETE) << int(DBT_DEVTYP_PORT) << false
                                 << true;
    QTest::newRow("a COM port interface arrived")
        << int(DBT_DEVICEARRIVAL) << int(DBT_DEVTYP_DEVICEINTERFACE) << true << true;
    QTest::newRow("another interface arrived")
        << int(DBT_DEVICEARRIVAL) << int(DBT_DEVTYP_DEVICEINTERFACE) << false << false;
    QTest::newRow("a volume arrived")
        << int(DBT_DEVICEARRIVAL) << int(DBT_DEVTYP_VOLUME) << false << false;
    QTest::newRow("a port about to go")
        << int(DBT_DEVICEQUERYREMOVE) << int(DBT_DEVTYP_PORT) << false << false;
}

void TestPortWatch::deviceChangeMessages()
{
    QFETCH(int, event);
    QFETCH(int, deviceType);
    QFETCH(bool, comPortInterface);
    QFETCH(bool, portChange);
    DEV_BROADCAST_DEVICEINTERFACE_W device = {};
    device.dbcc_size = sizeof device;
    device.dbcc_devicetype = DWORD(deviceType);
    if (comPortInterface)
        device.dbcc_classguid = {
            0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
    MSG msg = {};
    msg.message = WM_DEVICECHANGE;
    msg.wParam = WPARAM(event);
    msg.lParam = LPARAM(&device);
    QCOMPARE(DeviceChangeFilter::isPortChange(&msg), portChange);
    // Another message with the same parameters is none.
    msg.message = WM_USER;
    QVERIFY(!DeviceChangeFilter::isPortChange(&msg));
}

// A port's arrival, told to every top-level window as Windows tells it, makes the watch read the
// list at once: its own look at the list is switched off here.
void TestPortWatch::deviceChangeBroadcastReadsTheList()
{
    // Wine without a display makes no window at all, and so gets no message: there is nothing to
    // test then (scripts/windows.sh runs this suite on a virtual display).
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (!probe)
        QSKIP("No top-level window can be made here (Wine without a display)");
    ::DestroyWindow(probe);
    Bench bench;
    QVERIFY(::FindWindowW(L"FuelBenchDeviceChange", nullptr));
    bench.show(QStringLiteral("COM1"));
    bench.listed = ports(QStringLiteral("COM1 COM7"));
    DEV_BROADCAST_PORT_W port = {};
    port.dbcp_size = sizeof port;
    port.dbcp_devicetype = DBT_DEVTYP_PORT;
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, LPARAM(&port),
                          SMTO_ABORTIFHUNG, 5000, &result);
    QTRY_COMPARE_WITH_TIMEOUT(bench.selector.count(), 2, 10000);
    QCOMPARE(bench.selector.itemText(1), QStringLiteral("COM7"));
}
#endif

QTEST_MAIN(TestPortWatch)
#include "tst_portwatch.moc"
