// The control channel's "wait": its conditions, and the wait under way, looked at again every few
// milliseconds from the event loop until its condition holds or its time runs out.

#include "control/controlchannel.h"

#include "control/channeltext.h"
#include "control/scriptcommands.h"
#include "link/exchangelog.h"
#include "log/logpane.h"

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

using channeltext::boolText;
using channeltext::errorLine;
using channeltext::quoted;

namespace {

// How often a wait looks at its condition again.
constexpr int kWaitPollMs = 10;

// The text seen goes in with the last arg(), so a "%1" inside it stays as it is.
QString timeoutLine(int timeoutMs, const QString &last)
{
    return errorLine(
        QStringLiteral("timeout after %1 ms (last: %2)").arg(timeoutMs).arg(quoted(last)));
}

} // namespace

// Each row ties a condition's name to the member that checks its arguments and makes its probe;
// runWait() finds the row by name.
const std::vector<ControlChannel::WaitCondition> &ControlChannel::waitConditions()
{
    static const std::vector<WaitCondition> table = {
        {QStringLiteral("get"), QStringLiteral("NAME TEXT"),
         QStringLiteral("the control's text, as get reads it, is TEXT"),
         &ControlChannel::waitForText},
        {QStringLiteral("enabled"), QStringLiteral("NAME true|false"),
         QStringLiteral("the control is enabled (true) or disabled (false)"),
         &ControlChannel::waitForEnabled},
        {QStringLiteral("box"), QString(), QStringLiteral("a box is open"),
         &ControlChannel::waitForBox},
        {QStringLiteral("port"), QStringLiteral("open|closed"),
         QStringLiteral("the window's serial port is open, or closed"),
         &ControlChannel::waitForPort},
        {QStringLiteral("log"), QStringLiteral("TEXT"),
         QStringLiteral("a line containing TEXT has come to the log pane since the wait began"),
         &ControlChannel::waitForLogLine},
        {QStringLiteral("exchanges"), QStringLiteral("N"),
         QStringLiteral("N exchanges (the log's blocks) have been logged since the wait began"),
         &ControlChannel::waitForExchanges},
    };
    return table;
}

// Answers at once with lines, or returns a Result whose `until` is the probe still to hold, which
// startWait() takes over.
ControlChannel::Result ControlChannel::runWait(const Command &command, QWidget *)
{
    // "timeout MS" closes the line; a TEXT that ends in those words cannot be waited for.
    static const QRegularExpression withTimeout(
        QStringLiteral("^(.*?)(?:(?:^| )timeout (\\d+))?$"));
    // The first group is lazy, so a closing time-out is split off: "port open timeout 500" gives
    // "port open" and 500. "timeout 500" alone leaves the condition empty and gets the usage line.
    const QRegularExpressionMatch match = withTimeout.match(command.rest);
    const QString condition = match.captured(1);
    int timeoutMs = kDefaultWaitMs;
    if (match.hasCaptured(2)) {
        bool ok = false;
        // The pattern lets only digits through, so this fails just for a number beyond int, such
        // as 3000000000.
        timeoutMs = match.captured(2).toInt(&ok);
        if (!ok)
            return {errorLine(QStringLiteral("bad time-out: ") + quoted(match.captured(2)))};
    }
    const qsizetype space = condition.indexOf(u' ');
    const QString name = space < 0 ? condition : condition.left(space);
    // Only one space is dropped; further ones belong to the arguments, so a TEXT may begin with a
    // space.
    const QString arguments = space < 0 ? QString() : condition.mid(space + 1);
    if (name.isEmpty())
        return {errorLine(QStringLiteral("usage: wait CONDITION [timeout MS]"))};
    for (const WaitCondition &c : waitConditions()) {
        if (c.name != name)
            continue;
        Probe probe;
        // Arguments are checked before any waiting, so a mistyped condition fails at once and not
        // by time-out. The log probes also fix here the point from which they count.
        const QString refused = (this->*c.prepare)(arguments, probe);
        if (!refused.isEmpty())
            return {errorLine(refused)};
        // A condition that holds already is answered at once, as is a time-out of 0.
        QString seen;
        if (probe(seen))
            return {QStringLiteral("ok")};
        if (timeoutMs == 0)
            return {timeoutLine(timeoutMs, seen)};
        Result result(QStringList{});
        // The probe goes on with what it gathered in the look above: log lines it has already
        // taken are not handed over again.
        result.until = std::move(probe);
        result.timeoutMs = timeoutMs;
        return result;
    }
    return {errorLine(QStringLiteral("unknown condition: ") + quoted(name))};
}

// Turns a command's later answer into the kind of wait runWait() makes, with `answer` giving the
// lines that checkWait() sends in place of "ok". A time-out of 0 is not answered here: the
// deadline timer then ends the wait from the event loop.
ControlChannel::Result ControlChannel::laterAnswer(const ScriptCommands::LaterAnswer &later)
{
    // An answer already there is given at once, as a condition that holds already.
    QString seen;
    if (later.ready(seen))
        return Result(later.lines());
    Result result(QStringList{});
    result.until = later.ready;
    result.timeoutMs = later.timeoutMs;
    result.answer = later.lines;
    return result;
}

// There is one wait at a time, held in these members; a set m_wait means that it is under way.
void ControlChannel::startWait(const Result &result)
{
    m_wait = result.until;
    m_waitAnswer = result.answer;
    m_waitMs = result.timeoutMs;
    m_waitSilent = result.silent;
    // Both timers are made together at the first wait and used again by later ones, so testing one
    // is enough.
    if (!m_waitPoll) {
        m_waitPoll = new QTimer(this);
        m_waitPoll->setInterval(kWaitPollMs);
        connect(m_waitPoll, &QTimer::timeout, this, [this] { checkWait(false); });
        m_waitDeadline = new QTimer(this);
        m_waitDeadline->setSingleShot(true);
        connect(m_waitDeadline, &QTimer::timeout, this, [this] { checkWait(true); });
    }
    m_waitPoll->start();
    m_waitDeadline->start(m_waitMs);
}

// Called by the poll timer with false and by the deadline with true. The condition is looked at in
// both cases, so one that comes to hold just at the deadline still counts as met.
void ControlChannel::checkWait(bool last)
{
    if (!m_wait)
        return;
    QString seen;
    const bool holds = m_wait(seen);
    if (!holds && !last)
        return;
    // The wait is cleared before anything is sent or run, because a line run by processBuffered()
    // may begin the next wait in these same members.
    m_wait = nullptr;
    m_waitPoll->stop();
    m_waitDeadline->stop();
    const std::function<QStringList()> answer = std::exchange(m_waitAnswer, nullptr);
    // A hold says nothing: the command before it has had its answer.
    if (!std::exchange(m_waitSilent, false)) {
        // A time-out gets the error line even where an answer was set, since `answer` may be
        // called only once the probe holds.
        if (holds && answer)
            emitLines(answer());
        else
            emitLines({holds ? QStringLiteral("ok") : timeoutLine(m_waitMs, seen)});
    }
    // The end of input waited for this; it comes once the lines read after the wait have run.
    if (m_inputEnded && !m_client)
        QTimer::singleShot(0, this, &ControlChannel::closeEverything);
    processBuffered();
}

// Waits until runGet() reads exactly TEXT. The first space ends the name, so TEXT may hold spaces,
// and "NAME " with nothing after the space waits for an empty text.
QString ControlChannel::waitForText(const QString &arguments, Probe &probe)
{
    const qsizetype space = arguments.indexOf(u' ');
    if (space <= 0)
        return QStringLiteral("usage: wait get NAME TEXT [timeout MS]");
    Command command;
    command.verb = QStringLiteral("get");
    command.name = arguments.left(space);
    command.text = arguments.mid(space + 1);
    QWidget *w = control(command.name);
    if (!w)
        return QStringLiteral("no such control: ") + quoted(command.name);
    // A first reading refuses at once a control that "get" cannot read. The seven characters of
    // "error: " are cut off because runWait() passes the reason through errorLine().
    const QString now = runGet(command, w).lines.value(0);
    if (now.startsWith(QStringLiteral("error: ")))
        return now.mid(7);
    // The control is looked up by name at each look, since the widget may be gone by then. Testing
    // `w` keeps a missing control from matching a TEXT of "no such control".
    probe = [this, command](QString &last) {
        QWidget *w = control(command.name);
        last = w ? runGet(command, w).lines.value(0) : QStringLiteral("no such control");
        return w && last == command.text;
    };
    return {};
}

QString ControlChannel::waitForEnabled(const QString &arguments, Probe &probe)
{
    // Exactly two words are taken; a double space makes an empty third one and gets the usage
    // line.
    const QStringList words = arguments.split(u' ');
    if (words.size() != 2
        || (words[1] != QStringLiteral("true") && words[1] != QStringLiteral("false")))
        return QStringLiteral("usage: wait enabled NAME true|false [timeout MS]");
    if (!control(words[0]))
        return QStringLiteral("no such control: ") + quoted(words[0]);
    probe = [this, name = words[0], wanted = words[1]](QString &last) {
        QWidget *w = control(name);
        // A control that has gone matches neither true nor false, so the wait goes on until it is
        // back or time runs out.
        last = w ? boolText(w->isEnabled()) : QStringLiteral("no such control");
        return last == wanted;
    };
    return {};
}

QString ControlChannel::waitForBox(const QString &arguments, Probe &probe)
{
    if (!arguments.isEmpty())
        return QStringLiteral("usage: wait box [timeout MS]");
    probe = [](QString &last) {
        // Any modal widget of the application counts, whichever window opened it.
        const bool open = QApplication::activeModalWidget() != nullptr;
        last = open ? QStringLiteral("a box") : QStringLiteral("no box");
        return open;
    };
    return {};
}

QString ControlChannel::waitForPort(const QString &arguments, Probe &probe)
{
    if (arguments != QStringLiteral("open") && arguments != QStringLiteral("closed"))
        return QStringLiteral("usage: wait port open|closed [timeout MS]");
    if (!dynamic_cast<ScriptCommands *>(m_window.data()))
        return QStringLiteral("no port");
    probe = [this, wanted = arguments](QString &last) {
        auto *window = dynamic_cast<ScriptCommands *>(m_window.data());
        // A window that has gone reads as closed, so "port closed" then holds.
        last = window && window->portOpen() ? QStringLiteral("open") : QStringLiteral("closed");
        return last == wanted;
    };
    return {};
}

namespace {
// The lines that come to a log pane after a point: each call hands over those added since the
// last. A cleared pane starts again from its top.
class NewLines
{
public:
    // Lines already in the pane are counted as seen, so only later ones are handed over.
    explicit NewLines(LogPane *pane)
        : m_pane(pane)
        , m_seen(pane->lineCount())
    {
    }
    QStringList take()
    {
        // A pane that has gone gives no more lines, and the wait runs to its time-out.
        if (!m_pane)
            return {};
        const int count = m_pane->lineCount();
        // Fewer lines than seen means a cleared pane: with 40 seen and 3 there now, all 3 are new.
        if (count < m_seen)
            m_seen = 0;
        const QStringList lines = m_pane->lines(m_seen);
        m_seen = count;
        return lines;
    }

private:
    QPointer<LogPane> m_pane;
    int m_seen;
};
} // namespace

QString ControlChannel::waitForLogLine(const QString &arguments, Probe &probe)
{
    if (arguments.isEmpty())
        return QStringLiteral("usage: wait log TEXT [timeout MS]");
    auto *pane = qobject_cast<LogPane *>(control(QStringLiteral("Memo1")));
    if (!pane)
        return QStringLiteral("no log pane");
    // The lambda is mutable because its place in the pane and the latest line move on with each
    // look. `latest` outlives the look, so a time-out names the last line that came even when the
    // final look brought none.
    probe = [text = arguments, lines = NewLines(pane),
             latest = QStringLiteral("no new line")](QString &last) mutable {
        for (const QString &line : lines.take()) {
            latest = line;
            if (line.contains(text)) {
                last = line;
                return true;
            }
        }
        last = latest;
        return false;
    };
    return {};
}

QString ControlChannel::waitForExchanges(const QString &arguments, Probe &probe)
{
    bool ok = false;
    const int wanted = arguments.toInt(&ok);
    // An N below 1 would hold before anything was logged, so it is refused.
    if (!ok || wanted < 1)
        return QStringLiteral("usage: wait exchanges N [timeout MS]");
    auto *pane = qobject_cast<LogPane *>(control(QStringLiteral("Memo1")));
    if (!pane)
        return QStringLiteral("no log pane");
    // Every exchange's block ends with the separator line.
    const QString separator = QString::fromUtf8(wire::kBlockSeparator);
    // The count adds up over the looks: with N at 3, looks that bring 2, 0 and 1 separators give
    // 2, 2 and 3, and the third holds. Several blocks may come between two looks, so the count can
    // pass N, hence the >=.
    probe = [wanted, separator, lines = NewLines(pane), seen = 0](QString &last) mutable {
        for (const QString &line : lines.take())
            seen += line == separator ? 1 : 0;
        last = QStringLiteral("%1 of %2 exchanges").arg(seen).arg(wanted);
        return seen >= wanted;
    };
    return {};
}
