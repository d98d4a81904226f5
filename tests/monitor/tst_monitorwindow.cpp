// The line monitor's window on pseudo-terminals: what it shows and counts of the frames the test
// plays on its port or ports, its statistics commands, and its refusal of one port named twice.
// The far ends are read too: the monitor must have put nothing on them.

#include "log/logpane.h"
#include "monitor/window/monitorwindow.h"
#include "tests/common/files.h"
#include "tests/common/ptypair.h"
#include "tests/common/qtbytes.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

QByteArray frame(const std::string &body)
{
    return fakes::qbytes(fakes::frame(body));
}

QStringList stats(monitor::TForm1 &window, const QString &rest = QString())
{
    return window.scriptCommand(QStringLiteral("stats"), rest).value_or(QStringList());
}

} // namespace

class TstMonitorWindow : public QObject
{
    Q_OBJECT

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
        requests.write(frame("02V1;000100;0250"));
        QTest::qWait(60);
        replyLine.write(frame("02S30"));
        QTest::qWait(60);
        requests.write(frame("02L"));
        QTest::qWait(60);
        requests.write(frame("02L"));
        QTRY_COMPARE_WITH_TIMEOUT(window.core().frames(), std::uint64_t(4), 5000);

        const QStringList log =
            window.findChild<LogPane *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n');
        QVERIFY(log.filter(QStringLiteral("запрос 02 V: пост=1, доза=100, цена=250")).size() == 1);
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
        line.write(frame("07S"));
        QTest::qWait(60);
        line.write(frame("07S10"));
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

    void onePortNamedTwice()
    {
        PtyPair line;
        monitor::TForm1 window(line.slavePath(), line.slavePath());
        window.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        QVERIFY(!window.connected());
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("Второй порт должен отличаться от первого.")});
    }

private:
    QStringList m_messages;
};

QTEST_MAIN(TstMonitorWindow)
#include "tst_monitorwindow.moc"
