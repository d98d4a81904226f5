#pragma once
// Drives a window from standard input, one command per line, one answer line per command on
// standard output (flushed at once); or from a client of the control socket (ControlServer), in
// the same language, answered on the same connection. Controls are named by their objectName.
//
//   click NAME            click a button as a user would (a disabled one: "error: disabled")
//   type NAME TEXT        type TEXT character by character through the field's key filter
//                         (\e is Esc, \b backspace, \\ a backslash); more keys than the field's
//                         maximum length: refused whole
//   set NAME TEXT         replace a field's text as a paste would; select a list item by its text;
//                         select a radio item by its text or index
//   get NAME              text or caption; a segment display's caption; a lamp's "green on"
//   enabled NAME          true / false
//   visible NAME          true / false
//   log                   the log pane's line count
//   log FROM              the log pane's lines from index FROM on, one per answer line, then "."
//   answer ok|continue|end|PATH   close the open box (the save dialog returns PATH as given, a
//                         relative one in its folder; nothing cancels; a folder is refused)
//   quit                  close the window through its normal close path
//   help [VERB]           every verb, the window's own too, one line each ("NAME SYNOPSIS —
//                         what it does"), then "."; with VERB, that verb's line alone
//   wait CONDITION [timeout MS]   answer "ok" once CONDITION holds, or "error: timeout after MS
//                         ms (last: …)" (waitConditions(); 5000 ms by default)
//   events on|off         while on, what happens in the program comes as lines of their own,
//                         "! KIND TEXT" (BenchEvents), between the answers; alone: on or off
//
// Every line gets exactly one answer ("error: empty command" for a blank one; a last line without
// its line feed is run too): "ok", a value, or "error: <reason>"; an error changes nothing, and
// quotes a name or text back cut to 80 characters. When a modal box opens, a line "box: <text>"
// (the general error report: "error-report: <text>"; the save dialog: "save-dialog: <title>") is
// printed. The box is the real one, shown as to a user, who may also answer it; the program waits
// in it as it would for a user, and "answer" closes it. Meanwhile, as for a user, the window
// behind it cannot be reached: click, type and set answer "error: a box is open"; the other
// commands work.
//
// A wait holds up the reading of the lines after it until it answers, not the program: the event
// loop goes on meanwhile (the polling, the timers, a box that opens and its event line).
//
// A client of the control socket that goes away ends nothing but its channel: the program goes on,
// as it would for a user who has stopped typing. A client that ends its input (shuts down its
// writing side, as socat and "nc -N" do) has said it sends no more commands: every command it sent
// is answered, a wait under way and a last line without its line feed too, and then the
// connection is closed. A client wholly gone is answered nothing more: a wait under way goes with
// it. End of standard input ends the program whatever
// is open: the open box, and any box that opens after it, is closed, then the window through its
// normal close path, and the program quits; a wait under way is let finish first, and the lines
// read after it run.
//
// Only events start with "!": an answer that would (a field's text) is written with a backslash
// before it.
//
// Answers never make the program wait for their reader: they are queued and written as the
// output takes them (AnswerWriter). When the answers can no longer be written (their reader has
// gone), or more than the writer's limit of them lies unread, the channel stops answering (the
// latter said in one line on standard error) and goes on reading; a socket's client is let go.
//
// A command line is at most kMaxLineBytes long: a longer one is answered "error: command line
// longer than 65536 bytes" as soon as it passes that, and is not kept. A socket's client is then
// let go; on standard input, which cannot be, the rest of that line up to its line feed is
// dropped, and the lines after it are read as ever. One carriage return before a line feed is
// part of the line's end (CR LF), not of the command.

#include "control/answerwriter.h"
#include "control/scriptcommands.h"
#include "widgets/dialogs.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class InputReader;
class QIODevice;
class QTimer;

class ControlChannel : public QObject
{
    Q_OBJECT
public:
    // Reads commands from inputFd (standard input by default) and writes answers to outputFd
    // (none when negative), at most answerLimit bytes of them left unread.
    explicit ControlChannel(QWidget *window, int inputFd = 0, int outputFd = 1,
                            qsizetype answerLimit = AnswerWriter::kDefaultLimit);
    // Reads commands from a connection and answers on it: a client of the control socket. The
    // connection becomes the channel's (on Unix its descriptor is read and written directly, so
    // that a client's end of input can still be answered). More than answerLimit bytes of
    // answers unread let the client go. Once the connection is closed, finished() says so, and
    // the channel deletes itself as soon as none of its work is under way.
    ControlChannel(QWidget *window, QIODevice *connection,
                   qsizetype answerLimit = AnswerWriter::kDefaultLimit);
    // The end of the input, as if it had been read: a socket client wholly gone is let go at once.
    void endOfInput();
    // Whether a socket's client has closed its side of the connection wholly (not only its
    // writing side): nobody is left to read the answers.
    bool clientGone() const;
    ~ControlChannel() override;

    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    // One command: the answer lines, and what to do once they have been printed (a click runs
    // after its "ok", so that a box it opens is reported after the answer).
    struct Result
    {
        Result(const QString &line)
            : lines{line}
        {
        }
        Result(QStringList lines_, std::function<void()> then_ = {})
            : lines(std::move(lines_))
            , then(std::move(then_))
        {
        }
        QStringList lines;
        std::function<void()> then;
        // A wait not yet over: no lines yet; they come once `until` holds (it says in `last`
        // what it saw) or timeoutMs has passed, and the lines after it are read only then.
        std::function<bool(QString &last)> until;
        int timeoutMs = 0;
        // The lines once `until` holds; "ok" when none.
        std::function<QStringList()> answer;
        // A hold, not a wait: nothing is answered when it ends, either way.
        bool silent = false;
    };
    Result execute(const QString &line);

    // A command line as the channel splits it: the verb, the rest of the line after one space,
    // and that rest split once more into a control's NAME and the TEXT after it.
    struct Command
    {
        QString verb;
        QString rest;
        QString name;
        QString text;
        bool hasText = false;
    };

    // The channel's own verbs. Each carries its arguments as a script writes them and a line on
    // what it does, for the usage error and for a script asking what it may say. The verbs a
    // window adds (ScriptCommands) are looked up after these.
    struct Verb
    {
        enum Arguments {
            Free, // the handler reads the rest of the line itself
            Name, // exactly a control's NAME
            NameAndText, // a control's NAME, then a TEXT (possibly empty)
        };
        QString name;
        QString synopsis;
        QString description;
        Arguments arguments;
        // Reaches the window as a user's hand would: refused behind an open box and on a
        // disabled control.
        bool acts;
        // The control is the one NAME names (checked to exist), or none for Free verbs.
        Result (ControlChannel::*run)(const Command &command, QWidget *control);
    };
    static const std::vector<Verb> &verbs();

    // What "wait" can wait for. The probe answers whether the condition holds, and says in `last`
    // what it saw, for the time-out's answer.
    using Probe = std::function<bool(QString &last)>;
    struct WaitCondition
    {
        QString name;
        QString synopsis; // its arguments, as after "wait NAME"
        QString description;
        // Makes the probe from the arguments; the reason when they are refused.
        QString (ControlChannel::*prepare)(const QString &arguments, Probe &probe);
    };
    static const std::vector<WaitCondition> &waitConditions();
    static constexpr int kDefaultWaitMs = 5000;
    // Whether a wait is under way, the lines after it not yet read.
    bool waiting() const { return bool(m_wait); }

signals:
    // A socket client's connection has been closed: its commands answered after its end of
    // input, or the client gone or let go. Its place is free for the next one.
    void finished();

private:
    // Kept on the stack by everything of the channel that may run a nested event loop (a click
    // that opens a box): the channel is deleted only once none of them is.
    struct Running;
    void finish();
    void finishWhenAnswered();
    void dropClient();
    void onReceived(const QByteArray &bytes);
    void onEnded();
    void closeEverything();
    void processBuffered();
    void emitLines(const QStringList &lines);
    void announce(const DialogRequest &request);
    Result run(const Verb &verb, const Command &command);
    QWidget *control(const QString &name) const;

    Result runClick(const Command &command, QWidget *target);
    Result runType(const Command &command, QWidget *target);
    Result runSet(const Command &command, QWidget *target);
    Result runGet(const Command &command, QWidget *target);
    Result runEnabled(const Command &command, QWidget *target);
    Result runVisible(const Command &command, QWidget *target);
    Result runLog(const Command &command, QWidget *target);
    Result runAnswer(const Command &command, QWidget *target);
    Result runQuit(const Command &command, QWidget *target);
    Result runHelp(const Command &command, QWidget *target);
    Result runWait(const Command &command, QWidget *target);
    Result runEvents(const Command &command, QWidget *target);
    void writeEvent(const QString &line);
    void write(const QByteArray &bytes);
    void start();

    QString waitForText(const QString &arguments, Probe &probe);
    QString waitForEnabled(const QString &arguments, Probe &probe);
    QString waitForBox(const QString &arguments, Probe &probe);
    QString waitForPort(const QString &arguments, Probe &probe);
    QString waitForLogLine(const QString &arguments, Probe &probe);
    QString waitForExchanges(const QString &arguments, Probe &probe);
    void startWait(const Result &result);
    Result laterAnswer(const ScriptCommands::LaterAnswer &later);
    void checkWait(bool last);
    // After a command that started the port's opening (ScriptCommands::portOpening): the lines
    // after it are read once it has ended, at the latest after kOpeningHoldMs.
    bool portOpening() const;
    void holdWhileOpening();
    static constexpr int kOpeningHoldMs = 20000;

    QPointer<QWidget> m_window;
    int m_inputFd;
    qsizetype m_answerLimit;
    InputReader *m_reader = nullptr;
    AnswerWriter *m_writer = nullptr; // none once it has given up
    QPointer<QIODevice> m_connection; // a socket client's; none on standard input
    bool m_events = false;
    QByteArray m_buffer;
    // Where in m_buffer the line not yet ended starts: the bytes after it hold no line feed, and
    // are not looked through again.
    qsizetype m_lineStart = 0;
    // An overlong line's rest is being dropped, up to its line feed.
    bool m_discarding = false;
    bool m_client = false; // a socket's client
    int m_clientFd = -1; // its descriptor, on Unix
    bool m_finished = false; // the client's connection is closed
    int m_running = 0;
    QTimer *m_drain = nullptr; // the last answers on their way out before the connection closes
    QPointer<QWidget> m_answeredBox; // answered, its message loop not yet ended
    bool m_inputEnded = false;
    // The wait under way, if any.
    Probe m_wait;
    std::function<QStringList()> m_waitAnswer;
    int m_waitMs = 0;
    bool m_waitSilent = false;
    QTimer *m_waitPoll = nullptr;
    QTimer *m_waitDeadline = nullptr;
};
