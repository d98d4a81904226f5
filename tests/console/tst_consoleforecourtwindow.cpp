// The console window polling a forecourt (offscreen, over a pseudo-terminal that the test answers
// as the dispensers): the strip beside the panel, live rows and a click that puts a dispenser on
// the panel, a command that waits for its dispenser's turn, a silent dispenser greyed as "нет
// ответа", and the forecourt's control commands.

#include "console/window/consolewindow.h"

#include "tests/common/ptypair.h"
#include "tests/common/forecourtwindow.h"
#include "tests/common/qtbytes.h"
#include "widgets/dialogs.h"
#include "widgets/segmentdisplay.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using console::TForm1;

using namespace forecourtwindow;

namespace {

// The texts of a strip row's labels, left to right: address, state, volume, amount.
QStringList rowTexts(QWidget &form, const char *row)
{
    QStringList out;
    QPushButton *b = button(form, row);
    if (!b)
        return {QStringLiteral("<no row>")};
    QList<QLabel *> labels = b->findChildren<QLabel *>();
    std::sort(labels.begin(), labels.end(),
              [](QLabel *a, QLabel *b) { return a->geometry().x() < b->geometry().x(); });
    for (QLabel *l : labels)
        out << l->text();
    return out;
}

// The next request the console sends.
QByteArray nextRequest(PtyPair &pty)
{
    QByteArray out = pty.read(1, 3000ms);
    if (!out.isEmpty())
        out += pty.readUntilSilent(40ms, 1000ms);
    return out;
}

} // namespace

class TestConsoleForecourtWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stripBesideThePanel();
    void pollsInTurnAndShowsEach();
    void scanTheLine();
    void scanFromTheMenuOffers_data();
    void scanFromTheMenuOffers();
    void backOffSettings();
    void commands_data();
    void commands();
    void statisticsPerAddress_data();
    void statisticsPerAddress();

private:
    std::optional<forecourtwindow::AnsweredBoxes> m_boxes;
};

void TestConsoleForecourtWindow::init()
{
    m_boxes.emplace();
}

void TestConsoleForecourtWindow::cleanup()
{
    m_boxes.reset();
}

void TestConsoleForecourtWindow::stripBesideThePanel()
{
    TForm1 form;
    forecourtwindow::stripBesideThePanel(form, QStringLiteral("ConsoleStrip"), {2, 5, 11}, [&] {
        QCOMPARE(rowTexts(form, "Dispenser05"), (QStringList{"05", "None", "0000,00", "0000,00"}));
    });
}

// Dispensers 1 and 2 on the line: 1 fuels, 2 is called, its preset waits for its turn, then 2
// falls silent and its row says so.
void TestConsoleForecourtWindow::pollsInTurnAndShowsEach()
{
    PtyPair pty;
    TForm1 form(pty.slavePath());
    find<QLineEdit>(form, QStringLiteral("Edit3"))->setText(QStringLiteral("200"));
    form.setAddresses({1, 2});
    button(form, "Button1")->click();
    QVERIFY(form.connected());

    // Each request is answered before the next tick; the console's next request is what it chose.
    const auto exchange = [&pty](const std::string &reply) {
        if (!reply.empty())
            pty.write(fakes::qframe(reply));
        return nextRequest(pty);
    };
    QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
    QCOMPARE(exchange("01S61"), fakes::qframe("02S"));
    QCOMPARE(exchange("02S21"), fakes::qframe("01L"));
    QCOMPARE(exchange("01L1a6;000040"), fakes::qframe("02S"));
    QTRY_COMPARE(rowTexts(form, "Dispenser01"), (QStringList{"01", "Fuelling", ",40", "0000,00"}));
    QCOMPARE(rowTexts(form, "Dispenser02").at(1), QStringLiteral("Calling"));
    // 1 is on the panel: its volume, no "Запрос"; "Пуск" is not for a fuelling dispenser.
    QCOMPARE(find<SegmentDisplay>(form, QStringLiteral("LEDNumber1"))->caption(),
             QStringLiteral(",40"));
    QVERIFY(!button(form, "Button5")->isEnabled());

    // A click puts 2 on the panel, calling: its preset goes out at its turn, after 1's R.
    button(form, "Dispenser02")->click();
    QCOMPARE(find<QComboBox>(form, QStringLiteral("ComboBox1"))->currentText(),
             QStringLiteral("2"));
    QVERIFY(find<QLabel>(form, QStringLiteral("Label10"))->isVisibleTo(&form));
    QCOMPARE(find<SegmentDisplay>(form, QStringLiteral("LEDNumber1"))->caption(),
             QStringLiteral("0000,00"));
    QVERIFY(button(form, "Button5")->isEnabled());
    button(form, "Button5")->click();
    QCOMPARE(exchange("02S21"), fakes::qframe("01R"));
    QCOMPARE(exchange("01R1a6;000100"), fakes::qframe("02V1;000900;0250"));
    QCOMPARE(exchange("02S41"), fakes::qframe("01L"));
    QCOMPARE(rowTexts(form, "Dispenser01").at(3), QStringLiteral("1,00"));

    // 2 falls silent: after its third missing reply its row says so, greyed.
    QCOMPARE(exchange("01L1a6;000080"), fakes::qframe("02S"));
    QCOMPARE(exchange(""), fakes::qframe("01R"));
    QCOMPARE(exchange("01R1a6;000200"), fakes::qframe("02S"));
    QCOMPARE(exchange(""), fakes::qframe("01L"));
    QCOMPARE(exchange("01L1a6;000100"), fakes::qframe("02S"));
    QCOMPARE(exchange(""), fakes::qframe("01R"));
    // Backed off: 1 is polled again at once.
    QCOMPARE(exchange("01R1a6;000250"), fakes::qframe("01L"));
    QTRY_COMPARE(rowTexts(form, "Dispenser02").at(1), QStringLiteral("нет ответа"));
    QVERIFY(button(form, "Dispenser02")->property("silent").toBool());
    QCOMPARE(run(form, QStringLiteral("dispensers")),
             (QStringList{"01 Fuelling", "02 Started silent", "."}));
    QVERIFY(m_boxes->requests.isEmpty());
}

// "scan 2-3" on an open port: one status request to each between two polls, who answered in the
// log and in "scan found", and "scan take" polls them.
void TestConsoleForecourtWindow::scanTheLine()
{
    PtyPair pty;
    TForm1 form(pty.slavePath());
    find<QLineEdit>(form, QStringLiteral("Edit3"))->setText(QStringLiteral("200"));
    QCOMPARE(run(form, QStringLiteral("scan")), QStringList{"error: the port is closed"});
    button(form, "Button1")->click();
    QVERIFY(form.connected());
    QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
    QCOMPARE(run(form, QStringLiteral("scan"), QStringLiteral("2-3")), QStringList{"ok"});
    QCOMPARE(run(form, QStringLiteral("scan"), QStringLiteral("found")),
             QStringList{"error: the scan is still running"});
    pty.write(fakes::qframe("01S10"));
    QCOMPARE(nextRequest(pty), fakes::qframe("02S"));
    pty.write(fakes::qframe("02S21"));
    QCOMPARE(nextRequest(pty), fakes::qframe("03S"));
    QCOMPARE(nextRequest(pty), fakes::qframe("01S")); // 3 is silent; polling goes on
    QTRY_COMPARE(run(form, QStringLiteral("scan"), QStringLiteral("found")),
                 (QStringList{"02 Calling", "."}));
    QCOMPARE(run(form, QStringLiteral("dispensers")), (QStringList{"01 Idle", "."}));
    QCOMPARE(run(form, QStringLiteral("scan"), QStringLiteral("take")), QStringList{"ok"});
    QCOMPARE(run(form, QStringLiteral("dispensers")), (QStringList{"02 None", "."}));
    pty.write(fakes::qframe("01S10"));
    QCOMPARE(nextRequest(pty), fakes::qframe("02S"));
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestConsoleForecourtWindow::scanFromTheMenuOffers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("polled");
    QTest::newRow("yes: polled") << QStringLiteral("yes") << QStringList{"02 None", "."};
    QTest::newRow("no: as before") << QStringLiteral("no") << QStringList{"01 Idle", "."};
}

// Линия → "Поиск колонок": at its end the user is asked whether to poll those who answered.
void TestConsoleForecourtWindow::scanFromTheMenuOffers()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, polled);
    m_boxes->questionAnswer = answer;
    PtyPair pty;
    TForm1 form(pty.slavePath());
    find<QLineEdit>(form, QStringLiteral("Edit3"))->setText(QStringLiteral("200"));
    button(form, "Button1")->click();
    QVERIFY(form.connected());
    QCOMPARE(nextRequest(pty), fakes::qframe("01S"));
    QMenu *line = find<QMenuBar>(form, QStringLiteral("MenuBar"))->actions().at(1)->menu();
    QAction *scan = nullptr;
    for (QAction *a : line->actions())
        if (a->text() == QStringLiteral("Поиск колонок"))
            scan = a;
    QVERIFY(scan);
    scan->trigger();
    // Each address 1 to 13 asked once between two polls; only 2 answers.
    pty.write(fakes::qframe("01S10"));
    for (int a = 1; a <= 13; ++a) {
        const std::string address = (a < 10 ? "0" : "") + std::to_string(a);
        QCOMPARE(nextRequest(pty), fakes::qframe(address + "S"));
        if (a == 2)
            pty.write(fakes::qframe("02S21"));
    }
    QTRY_COMPARE(m_boxes->requests.size(), 1);
    QCOMPARE(m_boxes->requests[0].kind, DialogRequest::Question);
    QCOMPARE(m_boxes->requests[0].text,
             QStringLiteral("Найдены колонки: 02 (Calling). Опрашивать их?"));
    QCOMPARE(run(form, QStringLiteral("dispensers")), polled);
}

// The two back-off numbers from the menu and from "backoff", each showing in the other.
void TestConsoleForecourtWindow::backOffSettings()
{
    TForm1 form;
    form.setAddresses({1, 2});
    QMenu *line = find<QMenuBar>(form, QStringLiteral("MenuBar"))->actions().at(1)->menu();
    const auto submenu = [line](const QString &title) -> QMenu * {
        for (QAction *a : line->actions())
            if (a->menu() && a->text() == title)
                return a->menu();
        return nullptr;
    };
    QMenu *misses = submenu(QStringLiteral("Молчит после пропусков подряд"));
    QMenu *every = submenu(QStringLiteral("Молчащую опрашивать раз в кругов"));
    QVERIFY(misses && every);
    const auto checked = [](QMenu *menu) {
        for (QAction *a : menu->actions())
            if (a->isChecked())
                return a->text();
        return QString();
    };
    QCOMPARE(checked(misses) + u' ' + checked(every), QStringLiteral("3 8"));
    QCOMPARE(run(form, QStringLiteral("backoff")), QStringList{"3 8"});
    for (QAction *a : misses->actions())
        if (a->text() == QStringLiteral("5"))
            a->trigger();
    QCOMPARE(run(form, QStringLiteral("backoff")), QStringList{"5 8"});
    QCOMPARE(form.forecourt().missesToBackOff(), 5);
    QCOMPARE(run(form, QStringLiteral("backoff"), QStringLiteral("2 16")), QStringList{"ok"});
    QCOMPARE(checked(misses) + u' ' + checked(every), QStringLiteral("2 16"));
    QCOMPARE(form.forecourt().backOffEvery(), 16);
    QCOMPARE(run(form, QStringLiteral("backoff"), QStringLiteral("1000 1000")), QStringList{"ok"});
    QCOMPARE(run(form, QStringLiteral("backoff")), QStringList{"1000 1000"});
    QCOMPARE(run(form, QStringLiteral("backoff"), QStringLiteral("2 16")), QStringList{"ok"});
    for (const QString &refused :
         {QStringLiteral("0 4"), QStringLiteral("4"), QStringLiteral("1 1001"),
          QStringLiteral("1001 1"), QStringLiteral("1 2147483647")}) {
        QCOMPARE(run(form, QStringLiteral("backoff"), refused),
                 QStringList{"error: not two numbers from 1 to 1000: \"" + refused + '"'});
    }
    QCOMPARE(run(form, QStringLiteral("backoff")), QStringList{"2 16"});
}

void TestConsoleForecourtWindow::commands_data()
{
    QTest::addColumn<QString>("addresses"); // "": no list
    QTest::addColumn<QStringList>("commands"); // "verb rest"
    QTest::addColumn<QStringList>("answers"); // the answers, joined by "|" per command

    QTest::newRow("one dispenser")
        << "" << QStringList{"dispensers", "select", "select 1", "select 2", "remove 1"}
        << QStringList{"01 None|.", "01", "ok", "error: no dispenser at address 2",
                       "error: the last dispenser stays"};
    QTest::newRow("add to one makes a forecourt")
        << "" << QStringList{"add", "add 13", "add 13", "dispensers", "select 13", "select"}
        << QStringList{"02", "13", "error: address 13 is taken", "01 None|02 None|13 None|.",
                       "ok", "13"};
    QTest::newRow("remove and select")
        << "3-5" << QStringList{"remove 4", "remove 4", "select 4",  "select 14",
                                "remove 3", "remove 5", "dispensers"}
        << QStringList{"ok",
                       "error: no dispenser at address 4",
                       "error: no dispenser at address 4",
                       "error: not an address (1-13): \"14\"",
                       "ok",
                       "error: the last dispenser stays",
                       "05 None|."};
}

void TestConsoleForecourtWindow::commands()
{
    QFETCH(QString, addresses);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, answers);

    TForm1 form;
    if (!addresses.isEmpty()) {
        std::vector<int> list;
        const QStringList range = addresses.split(u'-');
        for (int a = range.front().toInt(); a <= range.back().toInt(); ++a)
            list.push_back(a);
        form.setAddresses(list);
    }
    for (int i = 0; i < commands.size(); ++i) {
        const QString verb = commands[i].section(u' ', 0, 0);
        const QString rest = commands[i].section(u' ', 1);
        QCOMPARE(run(form, verb, rest).join(u'|'), answers[i]);
    }
}

void TestConsoleForecourtWindow::statisticsPerAddress_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QStringList>("rows"); // the per-dispenser rows' names

    // One dispenser's row would only repeat the total.
    QTest::newRow("one") << "1" << QStringList{};
    QTest::newRow("two") << "4-5" << QStringList{"04", "05"};
    QTest::newRow("three") << "1-3" << QStringList{"01", "02", "03"};
}

// A row per dispenser polled, in the order of their addresses, in the answer to "stats", in its
// CSV and in the statistics window.
void TestConsoleForecourtWindow::statisticsPerAddress()
{
    QFETCH(QString, addresses);
    QFETCH(QStringList, rows);

    TForm1 form;
    std::vector<int> list;
    const QStringList range = addresses.split(u'-');
    for (int a = range.front().toInt(); a <= range.back().toInt(); ++a)
        list.push_back(a);
    form.setAddresses(list);

    // Answer lines and CSV rows after the total's are the dispensers'.
    const auto namesAfterTotal = [](const QStringList &lines, QChar separator) {
        QStringList names;
        bool after = false;
        for (const QString &l : lines) {
            const QString name = l.section(separator, 0, 0);
            if (after && name != QStringLiteral("."))
                names << name;
            after = after || name == QStringLiteral("total");
        }
        return names;
    };
    QCOMPARE(namesAfterTotal(run(form, QStringLiteral("stats")), u' '), rows);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stats.csv"));
    QCOMPARE(run(form, QStringLiteral("stats"), QStringLiteral("csv ") + path), QStringList{"ok"});
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList csvLines =
        QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(namesAfterTotal(csvLines, u','), rows);

    QMenu *line = find<QMenuBar>(form, QStringLiteral("MenuBar"))->actions().at(1)->menu();
    line->actions().first()->trigger();
    auto *table = form.findChild<QTableWidget *>(QStringLiteral("StatisticsTable"));
    QVERIFY(table);
    QStringList shown;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString name = table->item(r, 0)->text();
        if (name.startsWith(QStringLiteral("колонка ")))
            shown << name.mid(8);
    }
    QCOMPARE(shown, rows);
}

QTEST_MAIN(TestConsoleForecourtWindow)
#include "tst_consoleforecourtwindow.moc"
