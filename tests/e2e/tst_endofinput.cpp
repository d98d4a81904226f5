// Both real programs driven by a script end when the script's input ends, whatever box is open
// at that moment; and the boxes that once held them answer as they should: "end" on the report
// shown at start ends the program, and a line lost again behind its open report is not reported
// a second time.

#include "tests/common/programdriver.h"

#include <QtTest>

namespace {

const QString kOpenCaption = QStringLiteral("Включить");
const QString kCloseCaption = QStringLiteral("Отключить");

// The box open when the script ends.
enum class Box {
    StartUpReport, // the journal named on the command line cannot be opened
    SaveDialog, // the log's save dialog
    Message, // a plain box: the log could not be saved
    PortNotOpened, // the port named does not exist
    LineLost, // the open port's device went away
    LineLostTwice, // ... came back, was opened again by the port watch, and went away again
};

// A USB adapter that can be pulled out and plugged in again: socat, its end linked under a fixed
// name.
class Adapter
{
public:
    explicit Adapter(const QString &folder)
        : m_end(QDir(folder).filePath(QStringLiteral("adapter")))
        , m_far(QDir(folder).filePath(QStringLiteral("far")))
    {
    }
    ~Adapter() { unplug(); }
    const QString &end() const { return m_end; }
    bool plugIn()
    {
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=") + m_end,
                       QStringLiteral("pty,raw,echo=0,link=") + m_far});
        return QTest::qWaitFor(
            [this] { return QFileInfo::exists(m_end) && QFileInfo::exists(m_far); }, 5000);
    }
    void unplug()
    {
        if (m_socat.state() == QProcess::NotRunning)
            return;
        m_socat.terminate();
        m_socat.waitForFinished(5000);
    }

private:
    QString m_end;
    QString m_far;
    QProcess m_socat;
};

struct Setup
{
    Setup()
        : adapter(folder.path())
    {
    }
    QTemporaryDir folder;
    Adapter adapter;
};

// The arguments the program starts with for `box`, after --port.
QStringList moreArguments(Box box, const Setup &setup)
{
    if (box == Box::StartUpReport)
        return {QStringLiteral("--log-file"), setup.folder.filePath(QStringLiteral("no/such/x"))};
    return {};
}

QString portFor(Box box, const Setup &setup)
{
    if (box == Box::PortNotOpened)
        return setup.folder.filePath(QStringLiteral("nothing"));
    return setup.adapter.end();
}

bool isReport(const QString &event)
{
    return event.startsWith(QStringLiteral("error-report: "));
}

// Brings the program to where `box` is open; the event lines that came meanwhile stay in
// events(), the one announcing the box taken out first.
void openBox(ProgramDriver &program, Box box, Setup &setup)
{
    switch (box) {
    case Box::StartUpReport:
        QVERIFY(program.waitForEvent().startsWith(
            QStringLiteral("error-report: Не удалось открыть журнал")));
        return;
    case Box::SaveDialog:
    case Box::Message:
        QCOMPARE(program.command(QStringLiteral("click Button2")), QStringLiteral("ok"));
        QCOMPARE(program.waitForEvent(), QStringLiteral("save-dialog: Сохранить как..."));
        if (box == Box::Message) {
            const QString path = setup.folder.filePath(QStringLiteral("no/such/log.txt"));
            QCOMPARE(program.command(QStringLiteral("answer ") + path), QStringLiteral("ok"));
            QVERIFY(program.waitForEvent().startsWith(
                QStringLiteral("box: Не удалось сохранить файл \"%1\"").arg(path)));
        }
        return;
    case Box::PortNotOpened:
        QCOMPARE(program.command(QStringLiteral("click Button1")), QStringLiteral("ok"));
        QVERIFY(isReport(program.waitForEvent()));
        return;
    case Box::LineLost:
    case Box::LineLostTwice: break;
    }
    QVERIFY(setup.adapter.plugIn());
    QCOMPARE(program.command(QStringLiteral("click Button1")), QStringLiteral("ok"));
    QVERIFY(program.waitFor(QStringLiteral("get Button1"), kCloseCaption));
    setup.adapter.unplug();
    QVERIFY(
        program.waitForEvent().startsWith(QStringLiteral("error-report: Com port disconnected")));
    if (box == Box::LineLost)
        return;
    // Behind the open report (whose box leaves "get" working), the port watch opens the port
    // again when it comes back; then it goes away again.
    QVERIFY(setup.adapter.plugIn());
    QVERIFY(program.waitFor(QStringLiteral("get Button1"), kCloseCaption));
    setup.adapter.unplug();
    QVERIFY(program.waitFor(QStringLiteral("get Button1"), kOpenCaption));
    QVERIFY(setup.adapter.plugIn());
    QVERIFY(program.waitFor(QStringLiteral("get Button1"), kCloseCaption));
    QVERIFY2(!std::any_of(program.events().cbegin(), program.events().cend(), isReport),
             qPrintable(program.events().join(u'\n')));
}

void addRows(const QList<std::pair<const char *, Box>> &boxes)
{
    for (const auto &[program, path] :
         {std::pair{"EmulTorvel", &dispenserProgram}, std::pair{"EmulBirven", &consoleProgram}}) {
        for (const auto &[name, box] : boxes)
            QTest::addRow("%s, %s", program, name) << path() << box;
    }
}

} // namespace

class TestEndOfInput : public QObject
{
    Q_OBJECT
private slots:
    void endsTheProgram_data();
    void endsTheProgram();
    void boxAnswers_data();
    void boxAnswers();
};

void TestEndOfInput::endsTheProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<Box>("box");
    addRows({{"report at start", Box::StartUpReport},
             {"save dialog", Box::SaveDialog},
             {"message box", Box::Message},
             {"port not opened", Box::PortNotOpened},
             {"line lost", Box::LineLost},
             {"line lost twice", Box::LineLostTwice}});
}

void TestEndOfInput::endsTheProgram()
{
    QFETCH(QString, program);
    QFETCH(Box, box);
    Setup setup;
    ProgramDriver driver(program, portFor(box, setup), moreArguments(box, setup));
    QVERIFY(driver.started());
    openBox(driver, box, setup);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(driver.endInput(), 0);
}

void TestEndOfInput::boxAnswers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<Box>("box");
    addRows({{"report at start", Box::StartUpReport}, {"line lost twice", Box::LineLostTwice}});
}

void TestEndOfInput::boxAnswers()
{
    QFETCH(QString, program);
    QFETCH(Box, box);
    Setup setup;
    ProgramDriver driver(program, portFor(box, setup), moreArguments(box, setup));
    QVERIFY(driver.started());
    openBox(driver, box, setup);
    if (QTest::currentTestFailed())
        return;
    if (box == Box::StartUpReport) {
        // As on any other report: the program ends, its input still open.
        QCOMPARE(driver.command(QStringLiteral("answer end")), QStringLiteral("ok"));
        QCOMPARE(driver.waitForEnd(), 0);
        return;
    }
    // The one report stood for both losses: once answered, no other comes after it, and the
    // port the watch opened again stays open.
    QCOMPARE(driver.command(QStringLiteral("answer continue")), QStringLiteral("ok"));
    QCOMPARE(driver.command(QStringLiteral("get Button1")), kCloseCaption);
    QVERIFY2(!std::any_of(driver.events().cbegin(), driver.events().cend(), isReport),
             qPrintable(driver.events().join(u'\n')));
    QCOMPARE(driver.quit(), 0);
}

QTEST_MAIN(TestEndOfInput)
#include "tst_endofinput.moc"
