// The console window's faults and raw frames as a script and an operator reach them: the "fault"
// and "send" commands, their refusals, the red banner, the "Сбои..." window in the words of
// requests, and the bytes on a pseudo-terminal that plays the dispenser.

#include "console/window/consolewindow.h"
#include "tests/common/ptypair.h"
#include "tests/common/qtbytes.h"
#include "widgets/dialogs.h"
#include "widgets/faultwindow.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using console::TForm1;

namespace {

// What the console sends next: its first byte within a generous time, the rest as it follows.
QByteArray nextRequest(PtyPair &pty)
{
    QByteArray out = pty.read(1, 3000ms);
    if (!out.isEmpty())
        out += pty.readUntilSilent(40ms, 1000ms);
    return out;
}

QStringList command(TForm1 &w, const QString &verb, const QString &rest)
{
    return w.scriptCommand(verb, rest).value_or(QStringList{QStringLiteral("(no such verb)")});
}

bool bannerShown(TForm1 &w)
{
    auto *banner = w.findChild<QLabel *>(QStringLiteral("FaultBanner"));
    return banner && !banner->isHidden();
}

} // namespace

class TestConsoleFaultsWindow : public QObject
{
    Q_OBJECT

private:
    QStringList m_messages;

    // Opens the port on the pseudo-terminal and answers the first status request as an idle
    // dispenser would; the console's next request follows.
    static bool openAndAnswer(TForm1 &w, PtyPair &pty)
    {
        w.findChild<QLineEdit *>(QStringLiteral("Edit3"))->setText(QStringLiteral("200"));
        w.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        if (!w.connected() || nextRequest(pty) != fakes::qframe("01S"))
            return false;
        pty.write(fakes::qframe("01S11"));
        return true;
    }

private slots:
    void init()
    {
        m_messages.clear();
        Dialogs::setHandler([this](const DialogRequest &r) -> std::optional<QString> {
            m_messages << r.text;
            return r.kind == DialogRequest::ErrorReport ? QStringLiteral("continue")
                                                        : QStringLiteral("ok");
        });
    }
    void cleanup() { Dialogs::setHandler(nullptr); }

    void faultOnTheWire_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("sent"); // what comes within a few seconds
        QTest::addColumn<bool>("held"); // the rest is held back by the window's fault timer
        QTest::newRow("badcheck") << "badcheck" << fakes::qhex("02 30 31 53 08") << false;
        QTest::newRow("badstx") << "badstx" << fakes::qhex("58 30 31 53 52") << false;
        QTest::newRow("address") << "address 7" << fakes::qframe("07S") << false;
        QTest::newRow("short") << "short 2" << fakes::qhex("02 30 31") << false;
        QTest::newRow("join") << "join" << fakes::qframe("01S") + fakes::qframe("01S") << false;
        // The window's fault timer holds back a request a minute late, or its second half: what
        // the wait sees comes whatever the machine's load.
        QTest::newRow("delay") << "delay 60000" << QByteArray() << true;
        QTest::newRow("split") << "split 60000" << fakes::qhex("02 30") << true;
    }

    // The next request goes out spoilt, once; the banner shows while the fault is set.
    void faultOnTheWire()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, sent);
        QFETCH(bool, held);
        PtyPair pty;
        TForm1 w(pty.slavePath());
        QVERIFY(!bannerShown(w));
        QVERIFY(openAndAnswer(w, pty));
        QCOMPARE(command(w, QStringLiteral("fault"), fault), QStringList{QStringLiteral("ok")});
        QVERIFY(bannerShown(w));
        QCOMPARE(nextRequest(pty), sent);
        QTRY_VERIFY(!bannerShown(w)); // spent
        if (held)
            return;
        QCOMPARE(nextRequest(pty), fakes::qframe("01S")); // nothing came back: the status again
        QVERIFY(m_messages.isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a reply's fault")
            << "fault"
            << "noreply" << false
            << "unknown fault 'noreply': delay, badcheck, split, garbage, badstx, address, short,"
               " join, seed, off or list";
        QTest::newRow("address out of range") << "fault"
                                              << "address 100" << false << "address takes 0 to 99";
        QTest::newRow("send nothing")
            << "send"
            << "" << true << "send needs the frame's bytes in hex: send 02 30 31 53 52";
        QTest::newRow("send no hex")
            << "send"
            << "02 zz" << true << "'zz' is no hex: bytes are pairs of 0-9, A-F";
        QTest::newRow("send on a closed port")
            << "send"
            << "02 30 31 53 52" << false << "the port is closed: nothing to send on";
    }

    void refusals()
    {
        QFETCH(QString, verb);
        QFETCH(QString, rest);
        QFETCH(bool, open);
        QFETCH(QString, reason);
        PtyPair pty;
        TForm1 w(pty.slavePath());
        if (open)
            QVERIFY(openAndAnswer(w, pty));
        try {
            w.scriptCommand(verb, rest);
            QFAIL("taken");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), reason);
        }
        QVERIFY(!bannerShown(w));
        if (open) // nothing queued: the next request is the status, as it is
            QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
    }

    // The raw frame goes out as given in place of the next request; the request due follows.
    void sendOnTheWire()
    {
        PtyPair pty;
        TForm1 w(pty.slavePath());
        QVERIFY(openAndAnswer(w, pty));
        QCOMPARE(command(w, QStringLiteral("send"), QStringLiteral("0230315A3031 5A")),
                 QStringList{QStringLiteral("ok")});
        QCOMPARE(nextRequest(pty), fakes::qhex("02 30 31 5A 30 31 5A"));
        QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
    }

    // "Сбои..." in the line menu: the shared window with the requests' kinds and words.
    void menuOpensTheRequestsWindow()
    {
        TForm1 w;
        QAction *faults = nullptr;
        for (QAction *menu : w.findChild<QMenuBar *>(QStringLiteral("MenuBar"))->actions()) {
            if (menu->menu() && menu->text() == QStringLiteral("&Линия")) {
                for (QAction *a : menu->menu()->actions())
                    faults = a->text() == QStringLiteral("Сбои...") ? a : faults;
            }
        }
        QVERIFY(faults);
        faults->trigger();
        auto *window = w.findChild<FaultWindow *>(QStringLiteral("FaultWindow"));
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Сбои в запросах — ")));
        auto *kinds = window->findChild<QComboBox *>(QStringLiteral("FaultKind"));
        QStringList words;
        for (int i = 0; i < kinds->count(); ++i)
            words << kinds->itemData(i).toString();
        QCOMPARE(words.join(u' '),
                 QStringLiteral("badcheck badstx address short garbage join delay split"));
        // Added from the window: the console's plan has it, and the banner says so.
        kinds->setCurrentIndex(int(words.indexOf(QStringLiteral("join"))));
        window->findChild<QPushButton *>(QStringLiteral("AddFault"))->click();
        QCOMPARE(command(w, QStringLiteral("fault"), QStringLiteral("list")),
                 (QStringList{QStringLiteral("join next 1 (fired 0)"), QStringLiteral(".")}));
        QVERIFY(bannerShown(w));
        QVERIFY(m_messages.isEmpty());
    }
};

QTEST_MAIN(TestConsoleFaultsWindow)
#include "tst_consolefaultswindow.moc"
