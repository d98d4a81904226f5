// The line monitor's window on pseudo-terminals: what it shows and counts of the frames the test
// plays on its port or ports, its statistics commands, its capture started and stopped from the
// menu, its refusal of one port named twice, and its control socket named in its menu.
// The far ends are read too: the monitor must have put nothing on them.

#include "control/startup.h"
#include "record/capture.h"
#include "log/logpane.h"
#include "monitor/window/monitorwindow.h"
#include "tests/common/capturecheck.h"
#include "tests/common/files.h"
#include "tests/common/ptypair.h"
#include "tests/common/qtbytes.h"
#include "tests/common/scriptedserver.h"
#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "shell/menubar.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

QStringList stats(monitor::TForm1 &window, const QString &rest = QString())
{
    return window.scriptCommand(QStringLiteral("stats"), rest).value_or(QStringList());
}

// A little-endian 32-bit word of a pcapng file.
std::uint32_t word(const QByteArray &bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes.at(at + i));
    return value;
}

} // namespace

class TstMonitorWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_messages.clear();
        m_saveAs.clear();
        Dialogs::setHandler([this](const DialogRequest &r) -> std::optional<QString> {
            if (r.kind == DialogRequest::SaveFile && !m_saveAs.isEmpty())
                return m_saveAs;
            m_messages << r.text;
            return r.kind == DialogRequest::ErrorReport ? QStringLiteral("continue")
                                                        : QStringLiteral("ok");
        });
    }
    void cleanup() { Dialogs::setHandler(nullptr); }

    void listening_data()
    {
        QTest::addColumn<int>("ports");
        QTest::newRow("one port hears both directions") << 1;
        QTest::newRow("two ports, one direction each") << 2;
    }

    void listening()
    {
        QFETCH(int, ports);
        PtyPair requests;
        std::unique_ptr<PtyPair> replies = ports == 2 ? std::make_unique<PtyPair>() : nullptr;
        monitor::TForm1 window(requests.slavePath(), replies ? replies->slavePath() : QString());
        auto *open = window.findChild<QPushButton *>(QStringLiteral("Button1"));
        open->click();
        QVERIFY(window.connected());
        QCOMPARE(open->text(), QStringLiteral("Отключить"));
        PtyPair &replyLine = replies ? *replies : requests;

        // A preset, its status reply, then a volume request left without one before the next.
        requests.write(fakes::qframe("02V1;000100;0250"));
        QTest::qWait(60);
        replyLine.write(fakes::qframe("02S30"));
        QTest::qWait(60);
        requests.write(fakes::qframe("02L"));
        QTest::qWait(60);
        requests.write(fakes::qframe("02L"));
        QTRY_COMPARE_WITH_TIMEOUT(window.core().frames(), std::uint64_t(4), 5000);

        const QStringList log =
            window.findChild<LogPane *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n');
        // Quantities as the emulators show them, with the system's decimal separator.
        const QString point = QLocale::system().decimalPoint();
        QCOMPARE(log.filter(QStringLiteral("запрос 02 V: пост=1, доза=1") + point
                            + QStringLiteral("00, цена=2") + point + QStringLiteral("50"))
                     .size(),
                 1);
        const QStringList reply = log.filter(QStringLiteral("ответ 02 S: Режим-3 \"Authorised\""));
        QCOMPARE(reply.size(), 1);
        QVERIFY2(reply[0].contains(QStringLiteral("; через ")), qPrintable(reply[0]));
        QCOMPARE(log.filter(QStringLiteral("запрос 02 L")).size(), 2);

        const QStringList lines = stats(window);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(
            lines[0].startsWith(QStringLiteral("02 requests=3 replies=1 missing=1 rejected=0 ")),
            qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QStringLiteral(" poll=")), qPrintable(lines[0]));
        QVERIFY(lines[1].startsWith(QStringLiteral("total requests=3 replies=1 missing=1 ")));
        QCOMPARE(lines[2], QStringLiteral("."));

        // Not a byte back on either line.
        QCOMPARE(requests.readAvailable(), QByteArray());
        QCOMPARE(replyLine.readAvailable(), QByteArray());
        open->click();
        QVERIFY(!window.connected());
        QCOMPARE(m_messages, QStringList());
    }

    void statsCommands()
    {
        PtyPair line;
        monitor::TForm1 window(line.slavePath());
        window.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        QVERIFY(window.connected());
        line.write(fakes::qframe("07S"));
        QTest::qWait(60);
        line.write(fakes::qframe("07S10"));
        QTRY_COMPARE_WITH_TIMEOUT(window.core().frames(), std::uint64_t(2), 5000);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stats.csv"));
        QCOMPARE(stats(window, QStringLiteral("csv ") + path), QStringList{QStringLiteral("ok")});
        const QString csv = QString::fromUtf8(testfiles::readFile(path));
        QVERIFY2(csv.contains(QStringLiteral("\r\n07,1,1,0,0,")), qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral("\r\nS,1,1,0,0,")), qPrintable(csv));

        QCOMPARE(stats(window, QStringLiteral("reset")), QStringList{QStringLiteral("ok")});
        QCOMPARE(stats(window),
                 (QStringList{QStringLiteral("total requests=0 replies=0 missing=0 rejected=0 "
                                             "p50=0.00ms p99=0.00ms max=0.00ms"),
                              QStringLiteral(".")}));
        QVERIFY_THROWS_EXCEPTION(std::exception, stats(window, QStringLiteral("everything")));
    }

    void captureFromTheMenu_data()
    {
        QTest::addColumn<int>("ports");
        QTest::newRow("one port") << 1;
        QTest::newRow("two ports") << 2;
    }

    // Файл → "Запись обмена…" asks for a file and starts the capture, marked while it runs; chosen
    // again, it stops it. The file has the interface named after the program and its ports, and a
    // packet per frame heard: the request outbound, the reply inbound, the request first.
    void captureFromTheMenu()
    {
        QFETCH(int, ports);
        PtyPair requests;
        std::unique_ptr<PtyPair> replies = ports == 2 ? std::make_unique<PtyPair>() : nullptr;
        monitor::TForm1 window(requests.slavePath(), replies ? replies->slavePath() : QString());
        PtyPair &replyLine = replies ? *replies : requests;
        auto *item = window.findChild<QAction *>(QString::fromLatin1(kCaptureActionName));
        auto *mark = window.findChild<QLabel *>(QStringLiteral("CaptureIndicator"));
        QVERIFY(item && mark);
        QTemporaryDir dir;
        m_saveAs = dir.filePath(QStringLiteral("heard.pcapng"));

        item->trigger();
        QVERIFY(item->isChecked());
        QVERIFY(!mark->isHidden());
        QCOMPARE(window.scriptCommand(QStringLiteral("capture"), {}), QStringList{m_saveAs});
        window.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        QVERIFY(window.connected());
        const QByteArray request = fakes::qframe("02S"), reply = fakes::qframe("02S30");
        requests.write(request);
        QTest::qWait(60);
        replyLine.write(reply);
        QTRY_COMPARE_WITH_TIMEOUT(window.core().frames(), std::uint64_t(2), 5000);
        item->trigger();
        QVERIFY(!item->isChecked());
        QVERIFY(mark->isHidden());
        QCOMPARE(window.scriptCommand(QStringLiteral("capture"), {}),
                 QStringList{QStringLiteral("off")});

        const QByteArray written = testfiles::readFile(m_saveAs);
        const QString name = QCoreApplication::applicationName() + u' ' + requests.slavePath()
            + (replies ? QStringLiteral(" + ") + replies->slavePath() : QString());
        const QByteArray header = Capture::sectionHeaderBlock()
            + Capture::interfaceBlock(name, QStringLiteral("9600 baud, 8N1, no flow control"));
        QVERIFY(written.startsWith(header));
        // Each packet is the writer's block for its frame, at the time the block carries.
        qsizetype at = header.size();
        std::int64_t previous = 0;
        const std::pair<Capture::Direction, QByteArray> expected[] = {
            {Capture::Direction::Outbound, request}, {Capture::Direction::Inbound, reply}};
        for (const auto &[direction, bytes] : expected) {
            QVERIFY(written.size() >= at + 28);
            const qsizetype length = word(written, at + 4);
            const auto stamp =
                std::int64_t(std::uint64_t(word(written, at + 12)) << 32 | word(written, at + 16));
            QCOMPARE(written.mid(at, length), Capture::packetBlock(direction, bytes, stamp, {}));
            QVERIFY(stamp > previous);
            previous = stamp;
            at += length;
        }
        QCOMPARE(at, written.size());
        QCOMPARE(m_messages, QStringList());
        QVERIFY_CAPTURE_WHOLE(m_saveAs);
    }

    void portLostAndOpenedAgain_data()
    {
        QTest::addColumn<int>("lost"); // which of the two ports goes away
        QTest::newRow("the first port, the console's") << 0;
        QTest::newRow("the second port, the dispenser's") << 1;
    }

    // Either port of two going away is told as an event that names it, listening stops on both,
    // and when the port comes back under its name both are opened again. Every opening and closing
    // is an event naming its port.
    void portLostAndOpenedAgain()
    {
        QFETCH(int, lost);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The ports by links in a folder of their own, so that one can come back under its name.
        std::unique_ptr<PtyPair> lines[2] = {std::make_unique<PtyPair>(),
                                             std::make_unique<PtyPair>()};
        const QString names[2] = {dir.filePath(QStringLiteral("requests")),
                                  dir.filePath(QStringLiteral("replies"))};
        for (int i = 0; i < 2; ++i)
            QVERIFY(QFile::link(lines[i]->slavePath(), names[i]));
        QStringList events;
        const auto listening = connect(&BenchEvents::instance(), &BenchEvents::posted, this,
                                       [&events](const QString &line) { events << line; });
        const auto done = qScopeGuard([listening] { disconnect(listening); });

        monitor::TForm1 window(names[0], names[1]);
        window.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        QVERIFY(window.connected());
        QCOMPARE(events,
                 (QStringList{QStringLiteral("! port-opened ") + names[0],
                              QStringLiteral("! port-opened ") + names[1]}));
        events.clear();

        lines[lost]->closeMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!window.connected(), 10000);
        QCOMPARE(events.filter(QStringLiteral("! port-lost ")),
                 QStringList{QStringLiteral("! port-lost ") + names[lost]});
        QStringList closed = events.filter(QStringLiteral("! port-closed "));
        closed.sort();
        QCOMPARE(closed,
                 (QStringList{QStringLiteral("! port-closed ") + names[1],
                              QStringLiteral("! port-closed ") + names[0]}));
        const QStringList log =
            window.findChild<LogPane *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n');
        QCOMPARE(log.filter(QStringLiteral("Порт %1 потерян").arg(names[lost])).size(), 1);
        QCOMPARE(m_messages.size(), 1); // the one report of the loss
        events.clear();

        // The same name, another device behind it.
        lines[lost] = std::make_unique<PtyPair>();
        QVERIFY(QFile::remove(names[lost]));
        QVERIFY(QFile::link(lines[lost]->slavePath(), names[lost]));
        QTRY_VERIFY_WITH_TIMEOUT(window.connected(), 20000);
        QVERIFY(events.contains(QStringLiteral("! port-reopened ") + names[lost]));
        QCOMPARE(events.filter(QStringLiteral("! port-opened ")),
                 (QStringList{QStringLiteral("! port-opened ") + names[0],
                              QStringLiteral("! port-opened ") + names[1]}));
        QVERIFY(window.findChild<LogPane *>(QStringLiteral("Memo1"))
                    ->toPlainText()
                    .contains(QStringLiteral("Порт %1 открыт снова").arg(names[lost])));
        // Listening goes on on both: a request on the first, its reply on the second.
        lines[0]->write(fakes::qframe("03S"));
        QTRY_COMPARE_WITH_TIMEOUT(window.core().frames(), std::uint64_t(1), 5000);
        lines[1]->write(fakes::qframe("03S10"));
        QTRY_COMPARE_WITH_TIMEOUT(window.core().frames(), std::uint64_t(2), 5000);
        QCOMPARE(stats(window).filter(QStringLiteral("total requests=1 replies=1 ")).size(), 1);
        QCOMPARE(m_messages.size(), 1);
    }

    // An RFC 2217 server that, once asked for the line's errors, tells of a parity and a framing
    // error: the monitor says so as an event naming the port, and its log stays as it was.
    void lineErrorsAsEvents()
    {
        LineErrorServer server;
        QVERIFY(server.port() != 0);
        const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
        QStringList events;
        const auto listening = connect(&BenchEvents::instance(), &BenchEvents::posted, this,
                                       [&events](const QString &line) { events << line; });
        const auto done = qScopeGuard([listening] { disconnect(listening); });
        monitor::TForm1 window(name);
        window.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.connected(), 10000);
        const QString expected =
            QStringLiteral("! line-error ") + name + QStringLiteral(" parity error, framing error");
        QTRY_VERIFY2_WITH_TIMEOUT(events.contains(expected),
                                  qPrintable(QStringLiteral("events: ") + events.join(u'|')),
                                  10000);
        QCOMPARE(events.filter(QStringLiteral("! line-error ")), QStringList{expected});
        QCOMPARE(window.core().frames(), std::uint64_t(0));
        QCOMPARE(m_messages, QStringList());
    }

    void onePortNamedTwice()
    {
        PtyPair line;
        monitor::TForm1 window(line.slavePath(), line.slavePath());
        window.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        QVERIFY(!window.connected());
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("Второй порт должен отличаться от первого.")});
    }

    // Started with --control-socket, the window listens on it and names it in its "Линия" menu,
    // where a user looks for how a script reaches the program.
    void controlSocketInTheLineMenu()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        monitor::TForm1 window{QString(), QString()};
        CommandLineOptions options;
        options.controlSocket = dir.filePath(QStringLiteral("monitor.sock"));
        QVERIFY(attachControl(window, options, "EmulMonitor"));
        auto *entry = window.findChild<QAction *>(QStringLiteral("ControlSocket"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Управление: ") + options.controlSocket);
        auto *bar = window.findChild<QMenuBar *>(QStringLiteral("MenuBar"));
        QVERIFY(bar);
        const QList<QAction *> menus = bar->actions();
        const auto line = std::find_if(menus.begin(), menus.end(), [](QAction *menu) {
            return menu->text() == QStringLiteral("&Линия");
        });
        QVERIFY(line != menus.end() && (*line)->menu());
        QVERIFY((*line)->menu()->actions().contains(entry));
    }

private:
    QStringList m_messages;
    QString m_saveAs; // the path the save dialog answers with, when set
};

QTEST_MAIN(TstMonitorWindow)
#include "tst_monitorwindow.moc"
