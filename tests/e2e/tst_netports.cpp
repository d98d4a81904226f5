// Both real programs with one's line served over the network: Debian's ser2net on 127.0.0.1 in
// front of that program's end of a tapped cable, the other program on the other end. Whole
// fuellings over rfc2217:// and tcp:// with either program on the network, each program's log
// compared with what the cable carried, and the server stopped and started again mid-fuelling
// under the console.

#include "tests/common/exchangepairing.h"
#include "tests/common/fuelling.h"
#include "tests/common/linetap.h"
#include "tests/common/programdriver.h"
#include "tests/common/scriptedserver.h"
#include "tests/common/ser2net.h"
#include "tests/common/serverbehindcable.h"

#include <QLocalSocket>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kOpenCaption = QStringLiteral("Включить");
const QString kCloseCaption = QStringLiteral("Отключить");

// The console's poll period here. A reply must come back within one period, through the server,
// its network stack and the program's event loop; a loaded machine (every core busy) delays each
// by tens of milliseconds, so the period leaves room for it: a reply that is late all the same is
// a lost exchange, which the protocol allows and the comparison with the cable accounts for.
constexpr int kPollPeriodMs = 400;

// What a program logged as sent, or as received, joined: its log's hexadecimal text as bytes.
QByteArray logged(const QList<ExchangeBlock> &blocks, bool sent)
{
    QByteArray all;
    for (const ExchangeBlock &b : blocks)
        all += QByteArray::fromHex((sent ? b.sent : b.received).toLatin1());
    return all;
}

// Whether every non-empty received text of the blocks is found in what the other side put on the
// cable, each after the one before: a program logs as received only what came over the cable, in
// its order (a late reply it dropped is missing, never made up or reordered).
bool receivedFromTheCable(const QList<ExchangeBlock> &blocks, const QByteArray &carried,
                          QString *where)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QByteArray got = QByteArray::fromHex(blocks[i].received.toLatin1());
        if (got.isEmpty())
            continue;
        const qsizetype at = carried.indexOf(got, from);
        if (at < 0) {
            *where = QStringLiteral("block %1 received %2, not on the cable after offset %3")
                         .arg(i)
                         .arg(blocks[i].received)
                         .arg(from);
            return false;
        }
        from = at + got.size();
    }
    return true;
}

bool isReport(const QString &event)
{
    return event.startsWith(QStringLiteral("error-report: "));
}

const QString kConnecting = QStringLiteral("Подключение…");

// A program's own answers take milliseconds; a loaded machine may make one take a few hundred.
// One that takes longer than this was held up by something the window waited for.
constexpr auto kHeldUp = 1000ms;

// A client of a program's control socket, beside its standard input: it is answered by the same
// window, so it sees whether the window answers while the other channel waits.
class SocketClient
{
public:
    bool connect(const QString &path)
    {
        return QTest::qWaitFor(
            [&] {
                m_socket.connectToServer(path);
                return m_socket.waitForConnected(100);
            },
            20000);
    }
    // The answer line, and in `took` how long it took to come.
    QString ask(const QString &line, std::chrono::milliseconds *took = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        m_socket.write((line + u'\n').toUtf8());
        m_socket.flush();
        const QDeadlineTimer deadline(10s);
        for (;;) {
            while (!m_socket.canReadLine() && !deadline.hasExpired()
                   && m_socket.state() == QLocalSocket::ConnectedState)
                m_socket.waitForReadyRead(10);
            QByteArray answer = m_socket.readLine();
            if (answer.endsWith('\n'))
                answer.chop(1);
            // A box the window opened is told to this client, between the answers.
            if (answer.startsWith("error-report: ") || answer.startsWith("box: ")) {
                boxes << QString::fromUtf8(answer);
                continue;
            }
            if (took)
                *took = std::chrono::milliseconds(timer.elapsed());
            return QString::fromUtf8(answer);
        }
    }

    QStringList boxes; // the boxes told of, in order

private:
    QLocalSocket m_socket;
};

// The RFC 2217 server that takes the connection and never answers the Telnet offer: the opening
// waits for it until its negotiation time-out.
const QString kSilentTelnet = QStringLiteral("rfc2217://127.0.0.1:%1");

// A program on a network port whose server accepts and never negotiates, with a control-socket
// client beside the driver's own channel: where the opening tests start.
struct SilentServerProgram
{
    explicit SilentServerProgram(const QString &program)
        : driver(program, name, {QStringLiteral("--control-socket"), socketPath()})
    {
    }
    QString socketPath() const { return dir.filePath(QStringLiteral("control.sock")); }
    bool ready()
    {
        return server.port() != 0 && dir.isValid() && driver.started()
            && client.connect(socketPath());
    }

    ScriptedServer server{QByteArray()};
    QTemporaryDir dir;
    const QString name = kSilentTelnet.arg(server.port());
    ProgramDriver driver;
    SocketClient client;
};

} // namespace

class TestNetPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fuellingThroughTheServer_data();
    void fuellingThroughTheServer();
    void serverStoppedMidFuelling();
    void vanishedServerLostAndReopened();
    void lineErrorsAsEvents_data();
    void lineErrorsAsEvents();
    void windowAnswersWhileOpening_data();
    void windowAnswersWhileOpening();
    void openingCancelled_data();
    void openingCancelled();
    void cleanup();

private:
    // The cable, the server in front of its console end (or its dispenser end), and both
    // programs; polling every kPollPeriodMs.
    void setUp(bool telnet, bool dispenserServed = false);

    std::unique_ptr<LineTap> m_cable;
    std::unique_ptr<Ser2net> m_server;
    std::unique_ptr<ProgramDriver> m_dispenser, m_console;
    QString m_consolePort;
};

void TestNetPorts::cleanup()
{
    if (QTest::currentTestFailed() && m_dispenser && m_console) {
        for (auto *program : {m_dispenser.get(), m_console.get()}) {
            const QStringList lines = program->logLines();
            qWarning().noquote() << (program == m_console.get() ? "console" : "dispenser")
                                 << "log tail:\n"
                                 << lines.mid(qMax(0, lines.size() - 40)).join(u'\n');
        }
    }
    m_console.reset();
    m_dispenser.reset();
    m_server.reset();
    m_cable.reset();
}

void TestNetPorts::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is needed for the virtual cable (scripts/deps.sh installs it)");
    if (!Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
    QVERIFY(QFileInfo::exists(dispenserProgram()));
    QVERIFY(QFileInfo::exists(consoleProgram()));
}

void TestNetPorts::setUp(bool telnet, bool dispenserServed)
{
    m_cable = std::make_unique<LineTap>(0);
    m_server = std::make_unique<Ser2net>(dispenserServed ? m_cable->dispenserEnd()
                                                         : m_cable->consoleEnd());
    QVERIFY(m_server->start());
    const QString served = telnet ? m_server->telnetName() : m_server->rawName();
    m_consolePort = dispenserServed ? m_cable->consoleEnd() : served;
    m_dispenser = std::make_unique<ProgramDriver>(
        dispenserProgram(), dispenserServed ? served : m_cable->dispenserEnd());
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), m_consolePort);
    QVERIFY(m_dispenser->started() && m_console->started());
    const auto ok = QStringLiteral("ok");
    QCOMPARE(m_dispenser->command("set LabeledEdit1 400"), ok);
    QCOMPARE(m_dispenser->command("set Edit1 10"), ok);
    QCOMPARE(m_dispenser->command("click Button1"), ok);
    QCOMPARE(m_dispenser->command("get Button1"), kCloseCaption);
    QCOMPARE(m_dispenser->command("get ComComboBox1"),
             dispenserServed ? served : m_cable->dispenserEnd());
    QCOMPARE(m_console->command("get ComComboBox1"), m_consolePort);
    QCOMPARE(m_console->command(QStringLiteral("set Edit3 %1").arg(kPollPeriodMs)), ok);
    QCOMPARE(m_console->command("click Button1"), ok);
    QCOMPARE(m_console->command("get Button1"), kCloseCaption);
    QVERIFY(m_console->waitFor("enabled Button9", "true")); // idle reported
}

void TestNetPorts::fuellingThroughTheServer_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<bool>("dispenserServed");
    QTest::newRow("console on rfc2217") << true << false;
    QTest::newRow("console on tcp") << false << false;
    QTest::newRow("dispenser on rfc2217") << true << true;
    QTest::newRow("dispenser on tcp") << false << true;
}

void TestNetPorts::fuellingThroughTheServer()
{
    QFETCH(bool, telnet);
    QFETCH(bool, dispenserServed);
    setUp(telnet, dispenserServed);
    if (QTest::currentTestFailed())
        return;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    const auto ok = QStringLiteral("ok");

    // By volume, nozzle lifted first, 1 litre; then the totals counter, a long reply, through
    // the server unchanged.
    fuelling::oneLitreNozzleFirst(dispenser, console);
    if (QTest::currentTestFailed())
        return;
    fuelling::totalsInABox(console, 10s);
    if (QTest::currentTestFailed())
        return;

    // Exchange by exchange, the two logs agree with each other and with the cable: each program
    // sent what it logged as sent, byte for byte, and logged as received only what the other put
    // on the cable. An exchange whose reply came after the period is lost, as the protocol
    // allows: it is shown, not failed.
    QCOMPARE(console.command("click Button1"), ok);
    QVERIFY(console.waitFor("get Button1", kOpenCaption));
    QList<ExchangeBlock> c, d;
    const auto agreeWithTheCable = [&] {
        c = exchangeBlocks(console.logLines());
        d = exchangeBlocks(dispenser.logLines());
        return logged(c, true) == m_cable->carried(false)
            && logged(d, true) == m_cable->carried(true);
    };
    // The last request and its reply may still be on their way through the server.
    (void)QTest::qWaitFor(agreeWithTheCable, 10000);
    QCOMPARE(logged(c, true).toHex(' '), m_cable->carried(false).toHex(' '));
    QCOMPARE(logged(d, true).toHex(' '), m_cable->carried(true).toHex(' '));
    QString where;
    QVERIFY2(receivedFromTheCable(c, m_cable->carried(true), &where), qPrintable(where));
    QVERIFY2(receivedFromTheCable(d, m_cable->carried(false), &where), qPrintable(where));

    QVERIFY2(d.size() > 5, qPrintable(QString::number(d.size())));
    const ExchangeComparison compared = compareExchanges(c, d);
    for (const ExchangeComparison::Loss &loss : compared.lost)
        qInfo().noquote() << "lost: console block" << loss.consoleBlock << c[loss.consoleBlock].sent
                          << loss.what;
    // Every request the dispenser took is one the console sent as such.
    QCOMPARE(compared.unpaired.size(), 0);
    QCOMPARE(compared.pairs.size(), d.size());
    QCOMPARE(console.events(), QStringList());
    QCOMPARE(dispenser.events(), QStringList());
}

void TestNetPorts::serverStoppedMidFuelling()
{
    setUp(true);
    if (QTest::currentTestFailed())
        return;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    const auto ok = QStringLiteral("ok");

    QCOMPARE(console.command("set Edit2 50"), ok);
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button5", "true"));
    QVERIFY(console.press("Button5", "enabled Button5", "false"));
    // Fuelling: the console reads a volume above nothing.
    QDeadlineTimer deadline(30s);
    QString volume;
    while (!deadline.hasExpired()
           && ((volume = console.command("get LEDNumber1")) == QStringLiteral(",00")
               || volume.isEmpty()))
        QThread::msleep(20);
    QVERIFY2(volume != QStringLiteral(",00"), qPrintable(volume));

    m_server->stop();
    const QString report = console.waitForEvent(10s);
    QVERIFY2(report.startsWith(QStringLiteral("error-report: Com port disconnected")),
             qPrintable(report));
    QVERIFY(console.waitFor("get Button1", kOpenCaption));

    QVERIFY(m_server->start());
    QVERIFY(console.waitFor("get Button1", kCloseCaption));
    QVERIFY(console.logLines().contains(QStringLiteral("Порт %1 открыт снова").arg(m_consolePort)));
    // Polling again: the hung nozzle ends the fuelling, and the console sees the dispenser idle.
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QVERIFY2(!std::any_of(console.events().cbegin(), console.events().cend(), isReport),
             qPrintable(console.events().join(u'\n')));
    QCOMPARE(dispenser.events(), QStringList());
}

// A server that vanishes without closing (its cable pulled) is a lost line as a stopped one is:
// one report, and the port opened again once it takes connections again.
void TestNetPorts::vanishedServerLostAndReopened()
{
    if (::geteuid() != 0)
        QSKIP("a network namespace with a virtual cable needs root");
    ServerBehindCable server;
    if (!server.ready())
        QSKIP("this system allows no network namespace with a veth pair (ip netns, ip link)");
    ProgramDriver dispenser(dispenserProgram(), server.name());
    QVERIFY(dispenser.started());
    QCOMPARE(dispenser.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(dispenser.command("get Button1"), kCloseCaption);

    QVERIFY(server.pull());
    const QString report = dispenser.waitForEvent(30s);
    QVERIFY2(report.startsWith(QStringLiteral("error-report: Com port disconnected")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("the server stopped answering")), qPrintable(report));
    QVERIFY(dispenser.waitFor("get Button1", kOpenCaption));

    QVERIFY(server.plugIn());
    QVERIFY(dispenser.waitFor("get Button1", kCloseCaption, 30s));
    QVERIFY(
        dispenser.logLines().contains(QStringLiteral("Порт %1 открыт снова").arg(server.name())));
    QCOMPARE(dispenser.events(), QStringList());
}

void TestNetPorts::lineErrorsAsEvents_data()
{
    QTest::addColumn<bool>("console");
    QTest::newRow("dispenser") << false;
    QTest::newRow("console") << true;
}

// An RFC 2217 server that agrees to the line settings and, once asked for the line's errors, tells
// of a parity and a framing error: the program says so as an event, and its log stays as it was.
void TestNetPorts::lineErrorsAsEvents()
{
    QFETCH(bool, console);

    LineErrorServer server;
    QVERIFY(server.port() != 0);
    const QString name = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
    ProgramDriver program(console ? consoleProgram() : dispenserProgram(), name);
    QVERIFY(program.started());
    QCOMPARE(program.command("events on"), QStringLiteral("ok"));
    QCOMPARE(program.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(program.waitForEvent(10s), QStringLiteral("! port-opened ") + name);
    const int logBefore = program.logCount();
    const QString expected = QStringLiteral("! line-error parity error, framing error");
    QStringList seen;
    while (!seen.contains(expected)) {
        const QString line = program.waitForEvent(10s);
        if (line.isEmpty())
            break;
        seen << line;
    }
    QCOMPARE(program.command("events off"), QStringLiteral("ok"));
    seen << program.events();
    // Besides it, only the dispenser's state as the program sees it.
    QCOMPARE(seen.filter(QStringLiteral("! line-error ")), QStringList{expected});
    QCOMPARE(seen.filter(QRegularExpression(QStringLiteral("^! (line-error|state) "))).size(),
             seen.size());
    if (!console) // a dispenser that received nothing has logged nothing
        QCOMPARE(program.logCount(), logBefore);
}

void TestNetPorts::windowAnswersWhileOpening_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("dispenser") << dispenserProgram();
    QTest::newRow("console") << consoleProgram();
    QTest::newRow("monitor") << monitorProgram();
}

// A server that takes the connection and never answers the line's negotiation: while the program
// waits for it, the window answers a control socket's "get" every 100 ms (none held up for a
// second or more), its open button says the opening is under way, and the script that clicked it
// reads its next answer only once the opening has ended, here with the time-out's report in the
// words it has always had.
void TestNetPorts::windowAnswersWhileOpening()
{
    QFETCH(QString, program);

    SilentServerProgram bench(program);
    QVERIFY(bench.ready());
    ScriptedServer &server = bench.server;
    const QString &name = bench.name;
    ProgramDriver &driver = bench.driver;
    SocketClient &client = bench.client;
    QCOMPARE(driver.command("click Button1"), QStringLiteral("ok"));

    // Asked every 100 ms until the opening's end shows (the button says so no more).
    QElapsedTimer since;
    since.start();
    QStringList late;
    int asked = 0;
    QString caption = kConnecting;
    for (; caption == kConnecting && since.elapsed() < 20000; ++asked) {
        const qint64 next = (asked + 1) * 100;
        std::chrono::milliseconds took{};
        caption = client.ask(QStringLiteral("get Button1"), &took);
        if (took >= kHeldUp)
            late << QStringLiteral("%1 ms after the click: %2 ms")
                        .arg(since.elapsed())
                        .arg(took.count());
        QTest::qWait(int(std::max<qint64>(0, next - since.elapsed())));
    }
    QVERIFY2(late.isEmpty(), qPrintable(late.join(u'\n')));
    // The opening took its negotiation time-out, and the button said so meanwhile.
    QVERIFY2(asked >= 10, qPrintable(QString::number(asked)));
    QCOMPARE(caption, kOpenCaption);

    QCOMPARE(client.boxes,
             QStringList{QStringLiteral("error-report: Unable to open com port (error code: "
                                        "%1).\\n%2 (host 127.0.0.1, port %3): no answer to the "
                                        "COM-PORT-OPTION offer (RFC 2217) within 3000 ms.")
                             .arg(ETIMEDOUT)
                             .arg(name)
                             .arg(server.port())});
    QCOMPARE(client.ask(QStringLiteral("answer continue")), QStringLiteral("ok"));
    QCOMPARE(driver.command("wait port closed timeout 100"), QStringLiteral("ok"));
}

void TestNetPorts::openingCancelled_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("verb"); // what the script opens the port with
    QTest::newRow("dispenser, click") << dispenserProgram() << "click Button1";
    QTest::newRow("dispenser, port open") << dispenserProgram() << "port open";
    QTest::newRow("console, click") << consoleProgram() << "click Button1";
    QTest::newRow("console, port open") << consoleProgram() << "port open";
    QTest::newRow("monitor, click") << monitorProgram() << "click Button1";
}

// The open button pressed again while the server has not answered the negotiation: the opening is
// dropped, the port ends closed, nothing says it opened, no report comes, and the log says so.
// The script that opened it reads its next answer then.
void TestNetPorts::openingCancelled()
{
    QFETCH(QString, program);
    QFETCH(QString, verb);

    SilentServerProgram bench(program);
    QVERIFY(bench.ready());
    ScriptedServer &server = bench.server;
    const QString &name = bench.name;
    ProgramDriver &driver = bench.driver;
    SocketClient &client = bench.client;
    QCOMPARE(driver.command("events on"), QStringLiteral("ok"));
    QCOMPARE(driver.command(verb), QStringLiteral("ok"));
    QVERIFY(QTest::qWaitFor(
        [&] { return client.ask(QStringLiteral("get Button1")) == kConnecting; }, 2000));
    QCOMPARE(client.ask(QStringLiteral("click Button1")), QStringLiteral("ok"));
    // The held script goes on: the port closed, the button as before the opening.
    QCOMPARE(driver.command("get Button1"), kOpenCaption);
    QCOMPARE(driver.command("wait port closed timeout 100"), QStringLiteral("ok"));
    QVERIFY(QTest::qWaitFor([&] { return server.clientGone(); }, 5000));
    const QString cancelled = QStringLiteral("Порт %1: подключение отменено").arg(name);
    QVERIFY2(driver.logLines().contains(cancelled), qPrintable(driver.logLines().join(u'\n')));
    // Past the negotiation's time-out: nothing more comes of the dropped opening.
    QTest::qWait(3500);
    QCOMPARE(driver.command("events off"), QStringLiteral("ok"));
    QCOMPARE(driver.command("wait port closed timeout 100"), QStringLiteral("ok"));
    const auto opened = [](const QString &event) {
        return isReport(event) || event.startsWith(QStringLiteral("! port-opened"));
    };
    QVERIFY2(std::none_of(driver.events().cbegin(), driver.events().cend(), opened),
             qPrintable(driver.events().join(u'\n')));
}

QTEST_GUILESS_MAIN(TestNetPorts)
#include "tst_netports.moc"
