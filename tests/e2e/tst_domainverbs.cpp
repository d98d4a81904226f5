// The bench's own words against the window's: each scenario runs twice on a fresh cable, once
// driven by the widget verbs (click Button5, set Edit2 10) and once by the domain verbs (nozzle up,
// preset volume 10), and both runs must put the same exchanges on the wire, log the same and leave
// the same panels, in a locale with a decimal comma and in one with a point. The numbers the
// domain verbs answer are the same in both locales.

#include "tests/common/exchangepairing.h"
#include "tests/common/programdriver.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A bench of the two programs on a cable of their own, started in a locale.
struct Bench
{
    Bench(const QByteArray &locale, const QStringList &more)
    {
        // The programs take the locale from the environment they are started in.
        qputenv("LC_ALL", locale);
        dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), cable.dispenserEnd(), more);
        console = std::make_unique<ProgramDriver>(consoleProgram(), cable.consoleEnd(), more);
        qunsetenv("LC_ALL");
    }
    VirtualCable cable;
    std::unique_ptr<ProgramDriver> dispenser;
    std::unique_ptr<ProgramDriver> console;
};

// What one run leaves: the exchanges of each program's log, each dispenser's in order with the
// repetitions of an unchanged exchange (the polls while nothing happens, whose count depends on
// timing) taken as one; and the panels' texts.
struct Outcome
{
    QMap<QString, QStringList> dispenserWire;
    QMap<QString, QStringList> consoleWire;
    QStringList panels;
};

// The exchanges of a log by the dispenser's address (the two address bytes of the request), as
// far as the script decides them: every operator's request with its reply, byte for byte, in
// order, an immediate repetition taken as one; and of the fuelling's volume and amount requests
// the last of each, with the volume and amount the fuelling ended at. The status polls and the
// fuelling's steps are left out: how many there are, which state each finds and how much each
// step's poll found poured follows the timers, the poll period and a reply now and then too late
// on a busy machine, not the script (the waits on `state` check the
// states the script drives). The last volume and amount replies are kept without their state byte
// and check byte: whether the nozzle hung up before the one or the other is timing too.
QMap<QString, QStringList> exchangesByAddress(const QStringList &log, bool requestIsSent)
{
    QMap<QString, QStringList> out;
    QMap<QString, QString> lastVolume, lastAmount;
    bool wellFormed = false;
    const QList<ExchangeBlock> blocks = exchangeBlocks(log, &wellFormed);
    if (!wellFormed)
        out[QStringLiteral("malformed")] << log.join(u'\n');
    // The console logs at each tick what came since the last one, the reply to the request of
    // the block before, then its next request.
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString &request = requestIsSent ? blocks[i].sent : blocks[i].received;
        const QString reply = requestIsSent ? blocks.value(i + 1).received : blocks[i].sent;
        const QStringList requestBytes = request.split(u' ', Qt::SkipEmptyParts);
        if (requestBytes.size() < 4 || requestBytes[3] == QStringLiteral("53")) // S
            continue;
        const QString address = requestBytes[1] + u' ' + requestBytes[2];
        QStringList replyBytes = reply.split(u' ', Qt::SkipEmptyParts);
        if (requestBytes[3] == QStringLiteral("4C") || requestBytes[3] == QStringLiteral("52")) {
            if (replyBytes.size() > 7) {
                replyBytes[6] = QStringLiteral("..");
                replyBytes.last() = QStringLiteral("..");
            }
            (requestBytes[3] == QStringLiteral("4C") ? lastVolume : lastAmount)[address] =
                requestIsSent ? request : request + QStringLiteral(" | ") + replyBytes.join(u' ');
            continue;
        }
        // The console's log has the request it sent; the reply it took may have come too late on
        // a busy machine, and then the request is asked again or the state found by a poll: the
        // dispenser's log has what the line carried both ways.
        const QString exchange = requestIsSent ? request : request + QStringLiteral(" | ") + reply;
        QStringList &seq = out[address];
        if (seq.isEmpty() || seq.last() != exchange)
            seq << exchange;
    }
    for (auto it = lastVolume.cbegin(); it != lastVolume.cend(); ++it)
        out[it.key()] << QStringLiteral("last volume: ") + it.value();
    for (auto it = lastAmount.cbegin(); it != lastAmount.cend(); ++it)
        out[it.key()] << QStringLiteral("last amount: ") + it.value();
    return out;
}

// Where two runs' exchanges part, for the failure's message.
QString firstDifference(const QMap<QString, QStringList> &widgets,
                        const QMap<QString, QStringList> &words)
{
    for (const QString &address : widgets.keys() + words.keys()) {
        const QStringList a = widgets.value(address);
        const QStringList b = words.value(address);
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
            if (a.value(i) != b.value(i))
                return QStringLiteral("address %1, exchange %2: widget verbs %3, domain verbs %4"
                                      "\nwidget verbs:\n%5\ndomain verbs:\n%6")
                    .arg(address)
                    .arg(i)
                    .arg(a.value(i, QStringLiteral("none")), b.value(i, QStringLiteral("none")),
                         a.join(u'\n'), b.join(u'\n'));
        }
    }
    return {};
}

// Polls a command until its answer is `expected`.
bool waitFor(ProgramDriver &p, const QString &command, const QString &expected,
             std::chrono::milliseconds timeout = 60s)
{
    return p.waitFor(command, expected, timeout);
}

// An operator's command may be dropped by the protocol (a tick that found no reply loses it):
// give it again until the state asked of `checker` is no longer `before`.
bool retry(ProgramDriver &actor, const QString &command, ProgramDriver &checker,
           const QString &check, const QString &before)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString answer = actor.command(command);
        if (answer != QStringLiteral("ok") && !answer.startsWith(QStringLiteral("error: refused")))
            return false;
        QDeadlineTimer deadline(5s);
        while (!deadline.hasExpired()) {
            if (checker.command(check) != before)
                return true;
            QThread::msleep(20);
        }
    }
    return false;
}

using Step = std::function<void(Bench &, bool domain)>;

} // namespace

class TestDomainVerbs : public QObject
{
    Q_OBJECT
private slots:
    void sameWireAsTheWidgets_data();
    void sameWireAsTheWidgets();
    void refusals_data();
    void refusals();
    void controlsListEveryName();

private:
    Outcome run(const QByteArray &locale, const QString &scenario, bool domain);
};

void TestDomainVerbs::sameWireAsTheWidgets_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("scenario");
    for (const char *locale : {"ru_RU.UTF-8", "C.UTF-8"}) {
        for (const char *scenario : {"volume", "amount-pause-stop", "parameters", "forecourt"})
            QTest::addRow("%s %s", scenario, locale)
                << QByteArray(locale) << QString::fromUtf8(scenario);
    }
}

Outcome TestDomainVerbs::run(const QByteArray &locale, const QString &scenario, bool domain)
{
    Outcome out;
    const bool forecourt = scenario == QStringLiteral("forecourt");
    Bench bench(locale,
                forecourt ? QStringList{QStringLiteral("--addresses"), QStringLiteral("1-2")}
                          : QStringList{});
    [&] {
        QVERIFY(bench.cable.ready());
        QVERIFY(bench.dispenser->started() && bench.console->started());
    }();
    if (QTest::currentTestFailed())
        return out;
    ProgramDriver &d = *bench.dispenser;
    ProgramDriver &c = *bench.console;
    const QString ok = QStringLiteral("ok");
    const auto expect = [](ProgramDriver &p, const QString &command, const QString &answer) {
        const QString got = p.command(command);
        if (got != answer)
            QTest::qFail(qPrintable(p.name() + u' ' + command + QStringLiteral(" answered ") + got
                                    + QStringLiteral(", not ") + answer),
                         __FILE__, __LINE__);
        return got == answer;
    };
    const auto wait = [](ProgramDriver &p, const QString &command, const QString &answer) {
        const bool held = waitFor(p, command, answer);
        if (!held)
            QTest::qFail(qPrintable(p.name() + u' ' + command + QStringLiteral(" never answered ")
                                    + answer + QStringLiteral(" (last: ") + p.command(command)
                                    + u')'),
                         __FILE__, __LINE__);
        return held;
    };
    const auto again = [&](ProgramDriver &actor, const QString &command, ProgramDriver &checker,
                           const QString &check, const QString &before) {
        const bool done = retry(actor, command, checker, check, before);
        if (!done)
            QTest::qFail(qPrintable(actor.name() + u' ' + command + QStringLiteral(" did not act")),
                         __FILE__, __LINE__);
        return done;
    };

    // The dispenser's start delay and step, then both ports open and the console polling.
    const QString startDelay = scenario == QStringLiteral("amount-pause-stop")
        ? QStringLiteral("60000")
        : QStringLiteral("300");
    if (domain) {
        if (!expect(d, QStringLiteral("parameter 0 ") + startDelay, ok)
            || !expect(d, QStringLiteral("step 1.00"), ok))
            return out;
        if (forecourt
            && (!expect(d, QStringLiteral("parameter 0 1000 address 2"), ok)
                || !expect(d, QStringLiteral("step 0.50 address 2"), ok)))
            return out;
        if (!expect(d, QStringLiteral("port open"), ok)
            || !expect(d, QStringLiteral("wait port open"), ok)
            || !expect(c, QStringLiteral("port open"), ok))
            return out;
    } else {
        if (!expect(d, QStringLiteral("set LabeledEdit1 ") + startDelay, ok)
            || !expect(d, QStringLiteral("set Edit1 100"), ok))
            return out;
        if (forecourt
            && (!expect(d, QStringLiteral("select 2"), ok)
                || !expect(d, QStringLiteral("set LabeledEdit1 1000"), ok)
                || !expect(d, QStringLiteral("set Edit1 50"), ok)
                || !expect(d, QStringLiteral("select 1"), ok)))
            return out;
        if (!expect(d, QStringLiteral("click Button1"), ok)
            || !expect(c, QStringLiteral("click Button1"), ok))
            return out;
    }
    const QString state = QStringLiteral("state");
    if (!wait(c, state, QStringLiteral("1 Idle")))
        return out;

    if (scenario == QStringLiteral("volume")) {
        // Ten litres by volume at the start price, then the totals read back.
        if (!expect(d, domain ? QStringLiteral("nozzle up 1") : QStringLiteral("click Button5"), ok)
            || !wait(c, state, QStringLiteral("2 Calling")))
            return out;
        if (domain) {
            if (!again(c, QStringLiteral("preset volume 10"), c, state,
                       QStringLiteral("2 Calling")))
                return out;
        } else {
            if (!expect(c, QStringLiteral("set Edit2 10"), ok)
                || !expect(c, QStringLiteral("set RadioGroup1 0"), ok)
                || !again(c, QStringLiteral("click Button5"), c, state,
                          QStringLiteral("2 Calling")))
                return out;
        }
        if (!wait(c, state, QStringLiteral("8 Stop")))
            return out;
        if (!expect(d, domain ? QStringLiteral("nozzle down") : QStringLiteral("click Button5"), ok)
            || !wait(c, state, QStringLiteral("1 Idle")))
            return out;
        if (domain) {
            if (!expect(c, QStringLiteral("totals 1"), QStringLiteral("volume=1234567.89")))
                return out;
        } else {
            if (!expect(c, QStringLiteral("click Button8"), ok))
                return out;
            const QString box = c.waitForEvent(30s);
            if (!box.startsWith(QStringLiteral("box: Заправлено с начала эксплуатации 1234567")))
                QTest::qFail(qPrintable(QStringLiteral("no totals box: ") + box), __FILE__,
                             __LINE__);
            if (!expect(c, QStringLiteral("answer ok"), ok))
                return out;
        }
        if (!expect(c, QStringLiteral("display"),
                    QStringLiteral("volume=10.00 amount=25.00 price=2.50"))
            || !expect(d, QStringLiteral("display"),
                       QStringLiteral("volume=10.00 amount=25.00 price=2.50")))
            return out;
    } else if (scenario == QStringLiteral("amount-pause-stop")) {
        // A preset by amount from Idle, the nozzle lifted, paused and resumed before the long start
        // delay ends, paused again and stopped.
        if (domain) {
            if (!again(c, QStringLiteral("preset amount 25 price 2.5"), c, state,
                       QStringLiteral("1 Idle")))
                return out;
        } else {
            if (!expect(c, QStringLiteral("set Edit2 25"), ok)
                || !expect(c, QStringLiteral("set Edit1 2.50"), ok)
                || !expect(c, QStringLiteral("set RadioGroup1 1"), ok)
                || !again(c, QStringLiteral("click Button5"), c, state, QStringLiteral("1 Idle")))
                return out;
        }
        if (!wait(c, state, QStringLiteral("3 Authorised"))
            || !expect(d, domain ? QStringLiteral("nozzle up") : QStringLiteral("click Button5"),
                       ok)
            || !wait(c, state, QStringLiteral("4 Started")))
            return out;
        const QString pauseButton =
            domain ? QStringLiteral("pause") : QStringLiteral("click Button7");
        const QString resumeButton =
            domain ? QStringLiteral("resume") : QStringLiteral("click Button7");
        if (!again(c, pauseButton, c, state, QStringLiteral("4 Started"))
            || !wait(c, state, QStringLiteral("5 Suspend started"))
            || !again(c, resumeButton, c, state, QStringLiteral("5 Suspend started"))
            || !wait(c, state, QStringLiteral("4 Started"))
            || !again(c, pauseButton, c, state, QStringLiteral("4 Started"))
            || !wait(c, state, QStringLiteral("5 Suspend started"))
            || !again(c, domain ? QStringLiteral("stop") : QStringLiteral("click Button6"), c,
                      state, QStringLiteral("5 Suspend started"))
            || !wait(c, state, QStringLiteral("2 Calling")))
            return out;
        if (!expect(d, domain ? QStringLiteral("nozzle down") : QStringLiteral("click Button5"), ok)
            || !wait(c, state, QStringLiteral("1 Idle")))
            return out;
    } else if (scenario == QStringLiteral("parameters")) {
        // Line_Fault_Timeout read, Min_Fueling_Vol written, as the dispenser's fields hold them.
        if (domain) {
            if (!expect(c, QStringLiteral("read parameter 2"), QStringLiteral("500"))
                || !expect(c, QStringLiteral("write parameter 3 700"), QStringLiteral("700"))
                || !expect(d, QStringLiteral("parameter 3"), QStringLiteral("700")))
                return out;
        } else {
            if (!expect(c, QStringLiteral("set RadioGroup2 2"), ok)
                || !again(c, QStringLiteral("click Button9"), c, QStringLiteral("get Edit4"),
                          QString())
                || !expect(c, QStringLiteral("get Edit4"), QStringLiteral("500"))
                || !expect(c, QStringLiteral("set RadioGroup2 3"), ok)
                || !expect(c, QStringLiteral("set Edit4 700"), ok)
                || !again(c, QStringLiteral("click Button10"), d,
                          QStringLiteral("get LabeledEdit4"), QStringLiteral("500"))
                || !expect(d, QStringLiteral("get LabeledEdit4"), QStringLiteral("700")))
                return out;
        }
        // The poll that follows the parameter reply.
        if (!wait(c, state, QStringLiteral("1 Idle"))
            || !c.waitFor(QStringLiteral("get Edit4"), QStringLiteral("700")))
            return out;
    } else {
        // A forecourt of two: dispenser 2 fuels a litre while dispenser 1 stands idle.
        if (!wait(c, QStringLiteral("state 2"), QStringLiteral("1 Idle")))
            return out;
        if (domain) {
            if (!expect(d, QStringLiteral("nozzle up address 2"), ok))
                return out;
        } else {
            if (!expect(d, QStringLiteral("select 2"), ok)
                || !expect(d, QStringLiteral("click Button5"), ok))
                return out;
        }
        if (!wait(c, QStringLiteral("state 2"), QStringLiteral("2 Calling")))
            return out;
        if (domain) {
            if (!again(c, QStringLiteral("preset volume 1 address 2"), c, QStringLiteral("state 2"),
                       QStringLiteral("2 Calling")))
                return out;
        } else {
            if (!expect(c, QStringLiteral("select 2"), ok)
                || !expect(c, QStringLiteral("set Edit2 1"), ok)
                || !expect(c, QStringLiteral("set RadioGroup1 0"), ok)
                || !again(c, QStringLiteral("click Button5"), c, QStringLiteral("state 2"),
                          QStringLiteral("2 Calling")))
                return out;
        }
        if (!wait(c, QStringLiteral("state 2"), QStringLiteral("8 Stop")))
            return out;
        if (!expect(d,
                    domain ? QStringLiteral("nozzle down address 2")
                           : QStringLiteral("click Button5"),
                    ok)
            || !wait(c, QStringLiteral("state 2"), QStringLiteral("1 Idle")))
            return out;
        if (!expect(c, QStringLiteral("display address 2"),
                    QStringLiteral("volume=1.00 amount=2.50 price=2.50"))
            || !expect(c, QStringLiteral("state 1"), QStringLiteral("1 Idle")))
            return out;
    }

    // Both logs settled in Idle: a few more polls, then the wire as each program logged it.
    if (!expect(c, QStringLiteral("wait exchanges 3 timeout 20000"), ok))
        return out;
    out.dispenserWire = exchangesByAddress(d.logLines(), false);
    out.consoleWire = exchangesByAddress(c.logLines(), true);
    const auto reading = [](const char *name) {
        const QString control = QString::fromUtf8(name);
        return control == QStringLiteral("select") || control == QStringLiteral("display")
            ? control
            : QStringLiteral("get ") + control;
    };
    for (const char *name :
         {"LEDNumber1", "LEDNumber2", "LEDNumber3", "LabeledEdit1", "LabeledEdit4", "Edit1",
          "Button5", "AdvLed1", "Label9", "Label10", "select", "display"}) {
        const QString command = reading(name);
        out.panels << QStringLiteral("dispenser ") + command + QStringLiteral(": ")
                + d.command(command);
    }
    // The price and dose fields read as typed ("2.50" by the widget verb, "2,50" by the domain verb
    // under a decimal comma): the console's display gives them as numbers.
    for (const char *name : {"LEDNumber1", "LEDNumber2", "Edit4", "RadioGroup1", "RadioGroup2",
                             "Button7", "AdvLed1", "Label10", "select", "display"}) {
        const QString command = reading(name);
        out.panels << QStringLiteral("console ") + command + QStringLiteral(": ")
                + c.command(command);
    }
    const QStringList unexpected = c.events() + d.events();
    if (!unexpected.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("unexpected lines: ") + unexpected.join(u'\n')),
                     __FILE__, __LINE__);
    return out;
}

void TestDomainVerbs::sameWireAsTheWidgets()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, scenario);
    const Outcome widgets = run(locale, scenario, false);
    if (QTest::currentTestFailed())
        return;
    const Outcome words = run(locale, scenario, true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!widgets.dispenserWire.isEmpty());
    QVERIFY2(words.dispenserWire == widgets.dispenserWire,
             qPrintable(firstDifference(widgets.dispenserWire, words.dispenserWire)));
    QVERIFY2(words.consoleWire == widgets.consoleWire,
             qPrintable(firstDifference(widgets.consoleWire, words.consoleWire)));
    QCOMPARE(words.panels, widgets.panels);
}

void TestDomainVerbs::refusals_data()
{
    QTest::addColumn<QByteArray>("locale");
    for (const char *locale : {"ru_RU.UTF-8", "C.UTF-8"})
        QTest::newRow(locale) << QByteArray(locale);
}

void TestDomainVerbs::refusals()
{
    QFETCH(QByteArray, locale);
    Bench bench(locale, {});
    QVERIFY(bench.cable.ready());
    QVERIFY(bench.dispenser->started() && bench.console->started());
    ProgramDriver &d = *bench.dispenser;
    ProgramDriver &c = *bench.console;
    const QString ok = QStringLiteral("ok");

    // Before the port is open: what the operator could not do either.
    QCOMPARE(d.command("nozzle up"),
             QStringLiteral("error: refused: the nozzle button is disabled (the port is closed)"));
    QCOMPARE(c.command("preset volume 10"),
             QStringLiteral("error: refused: «Пуск» is disabled (the port is closed)"));
    QCOMPARE(c.command("get Edit2"), QStringLiteral("9")); // nothing filled in
    QCOMPARE(d.command("price 2.50"), QStringLiteral("error: refused: the port is closed"));
    QCOMPARE(c.command("port close"), QStringLiteral("error: refused: the port is already closed"));
    // Numbers as a script writes them, whatever the locale.
    QCOMPARE(d.command("step 0,4"), ok);
    QCOMPARE(d.command("step"), QStringLiteral("step=0.40"));
    QCOMPARE(d.command("get Edit1"), QStringLiteral("40"));
    QCOMPARE(d.command("step 1.005"),
             QStringLiteral("error: the step is no number with at most two decimals: 1.005"));
    QCOMPARE(d.command("parameter 4"), QStringLiteral("error: the parameter must be 0 to 3: 4"));
    QCOMPARE(d.command("display"), QStringLiteral("volume=0.00 amount=0.00 price=0.00"));
    QCOMPARE(c.command("display"), QStringLiteral("volume=0.00 amount=0.00 price=2.50"));
    QCOMPARE(d.command("nozzle sideways"),
             QStringLiteral("error: usage: nozzle up [N]|down [address A]"));
    QCOMPARE(c.command("state address 4"),
             QStringLiteral("error: refused: no dispenser at address 4"));

    QCOMPARE(d.command("port open"), ok);
    QCOMPARE(c.command("port open"), ok);
    QVERIFY(c.waitFor("state", "1 Idle", 60s));
    // The fields the port's opening greys out.
    QCOMPARE(
        d.command("step 1"),
        QStringLiteral("error: refused: the increment field is disabled while the port is open"));
    QCOMPARE(
        d.command("parameter 1 100"),
        QStringLiteral("error: refused: the parameter fields are disabled while the port is open"));
    QCOMPARE(
        d.command("nozzle up 3"),
        QStringLiteral("error: refused: the nozzle selector is disabled while the port is open "
                       "(nozzle 1 is selected)"));
    QCOMPARE(d.command("nozzle down"),
             QStringLiteral("error: refused: the nozzle is already down"));
    QCOMPARE(d.command("price 2.75"), ok);
    QCOMPARE(d.command("display"), QStringLiteral("volume=0.00 amount=0.00 price=2.75"));
    QCOMPARE(d.command("nozzle up"), ok);
    QCOMPARE(d.command("nozzle up"), QStringLiteral("error: refused: the nozzle is already up"));
    QCOMPARE(d.command("state"), QStringLiteral("2 Calling"));
    QVERIFY(c.waitFor("state", "2 Calling", 60s));
    QCOMPARE(c.command("stop"),
             QStringLiteral("error: refused: «Стоп» is disabled (state Calling)"));
    QCOMPARE(c.command("resume"),
             QStringLiteral("error: refused: «Далее» is disabled (state Calling)"));
    QCOMPARE(c.command("read parameter 1"),
             QStringLiteral("error: refused: «Прочитать» is disabled (state Calling)"));
    // A dose too large for its field is the console's own refusal, and the fields stay as they
    // were.
    QCOMPARE(
        c.command("preset volume 10000 price 3"),
        QStringLiteral("error: refused: Доза не может быть больше ")
            + (locale.startsWith("ru") ? QStringLiteral("9999,99.") : QStringLiteral("9999.99.")));
    QCOMPARE(c.command("get Edit2"), QStringLiteral("9"));
    QCOMPARE(c.command("get Edit1"),
             locale.startsWith("ru") ? QStringLiteral("2,50") : QStringLiteral("2.50"));
    QCOMPARE(
        c.command("preset volume 1 nozzle 2"),
        QStringLiteral("error: refused: the nozzle selector is disabled while the port is open "
                       "(nozzle 1 is selected)"));
    QVERIFY(c.events().isEmpty());
}

void TestDomainVerbs::controlsListEveryName()
{
    VirtualCable cable;
    QVERIFY(cable.ready());
    for (const QString &program : {dispenserProgram(), consoleProgram()}) {
        ProgramDriver p(program,
                        program == dispenserProgram() ? cable.dispenserEnd() : cable.consoleEnd());
        QVERIFY(p.started());
        const QString listing = p.command(QStringLiteral("controls"));
        const QStringList lines = listing.split(u'\n');
        QVERIFY2(lines.size() > 20, qPrintable(listing));
        for (const QString &line : lines) {
            const QStringList parts = line.split(u' ');
            QVERIFY2(parts.size() >= 2, qPrintable(line));
            // Every name listed is one the widget verbs reach.
            QVERIFY2(!p.command(QStringLiteral("visible ") + parts[0])
                          .startsWith(QStringLiteral("error")),
                     qPrintable(line));
        }
        for (const char *name : {"Form1", "Button1", "Button5", "Edit1", "LEDNumber1", "AdvLed1",
                                 "Memo1", "ComComboBox1", "ComboBox2"})
            QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^") + QString::fromUtf8(name)
                                                     + u' '))
                             .size()
                         == 1,
                     name);
        QVERIFY(lines.contains(QStringLiteral("Button4 button Выход")));
    }
}

QTEST_GUILESS_MAIN(TestDomainVerbs)
#include "tst_domainverbs.moc"
