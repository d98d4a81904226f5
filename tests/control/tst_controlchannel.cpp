// The control channel against a small window of every kind of control it drives.

#include "widgets/advled.h"
#include "control/controlchannel.h"
#include "control/scriptcommands.h"
#include "widgets/dialogs.h"
#include "log/logpane.h"
#include "widgets/radiogroup.h"
#include "widgets/segmentdisplay.h"
#include "shell/windowglue.h"
#include "link/exchangelog.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QDirIterator>
#include <QFileSystemModel>
#include <QScopeGuard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Lets digits through and turns '.' into ','; everything else is dropped.
class DigitFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        auto *edit = static_cast<QLineEdit *>(watched);
        if (key->key() == Qt::Key_Escape) {
            edit->clear();
            return true;
        }
        const QString t = key->text();
        if (t == QStringLiteral(".")) {
            edit->insert(QStringLiteral(","));
            return true;
        }
        return !(t.size() == 1 && (t[0].isDigit() || t[0] == QChar(8)));
    }
};

// A window with a command of its own and a port, as the programs' windows have.
class ScriptedWindow : public QWidget, public ScriptCommands
{
public:
    std::optional<QStringList> scriptCommand(const QString &verb, const QString &) override
    {
        if (verb == QStringLiteral("ping"))
            return QStringList{QStringLiteral("pong")};
        return std::nullopt;
    }
    QList<VerbHelp> scriptVerbs() const override
    {
        return {{QStringLiteral("ping"), QStringLiteral("[N]"), QStringLiteral("answers pong")}};
    }
    bool portOpen() const override { return open; }
    bool portOpening() const override { return opening; }
    bool open = false;
    bool opening = false; // a network port's opening under way
};

struct Panel
{
    Panel()
    {
        window.setObjectName(QStringLiteral("Form1"));
        window.setWindowTitle(QStringLiteral("Окно"));
        auto add = [this](QWidget *w, const char *name) {
            w->setParent(&window);
            w->setObjectName(QLatin1String(name));
            return w;
        };
        button =
            static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Пуск")), "Button5"));
        disabled =
            static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Стоп")), "Button6"));
        disabled->setEnabled(false);
        boxButton =
            static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Box")), "Button7"));
        edit = static_cast<QLineEdit *>(add(new QLineEdit, "Edit1"));
        edit->installEventFilter(new DigitFilter(edit));
        shortEdit = static_cast<QLineEdit *>(add(new QLineEdit, "Edit2"));
        shortEdit->setMaxLength(4);
        combo = static_cast<QComboBox *>(add(new QComboBox, "ComboBox1"));
        combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("13")});
        radio = static_cast<RadioGroup *>(
            add(new RadioGroup(QStringLiteral("Отпуск по"),
                               {QStringLiteral("литрам"), QStringLiteral("сумам")}),
                "RadioGroup1"));
        radio->setItemIndex(0);
        display = static_cast<SegmentDisplay *>(add(new SegmentDisplay(6, 3), "LEDNumber1"));
        display->setCaption(QStringLiteral("0000,00"));
        lamp = static_cast<AdvLed *>(add(new AdvLed, "AdvLed1"));
        hidden = static_cast<QLabel *>(add(new QLabel(QStringLiteral("Запрос")), "Label10"));
        hidden->hide();
        log = static_cast<LogPane *>(add(new LogPane, "Memo1"));
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(boxButton, &QPushButton::clicked, [this] {
            Dialogs::message(&window, QStringLiteral("Привет"));
            ++clicks;
        });
        failing =
            static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Сбой")), "Button8"));
        QObject::connect(failing, &QPushButton::clicked, [this] {
            // Two lines, as a port's failure with its detail: still one event line.
            Dialogs::runHandler(&window, [] { throw std::runtime_error("Сбой линии\nCOM7: нет"); });
            ++clicks;
        });
        save = static_cast<QPushButton *>(
            add(new QPushButton(QStringLiteral("Созранить")), "Button2"));
        // As a window's open button on a network port: the opening goes on after the click.
        connect =
            static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Включить")), "Button1"));
        QObject::connect(connect, &QPushButton::clicked, [this] { window.opening = true; });
        QObject::connect(save, &QPushButton::clicked, [this] { saveLogWithDialog(*log, &window); });
    }
    ScriptedWindow window;
    QPushButton *button, *disabled, *boxButton, *failing, *save, *connect;
    QLineEdit *edit, *shortEdit;
    QComboBox *combo;
    RadioGroup *radio;
    SegmentDisplay *display;
    AdvLed *lamp;
    QLabel *hidden;
    LogPane *log;
    int clicks = 0;
};

QStringList run(ControlChannel &channel, const QString &line)
{
    ControlChannel::Result r = channel.execute(line);
    if (r.then)
        r.then();
    return r.lines;
}

} // namespace

class TestControlChannel : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void typingGoesThroughTheKeyFilter();
    void clickAnswersBeforeABoxAndAnswerClosesIt();
    void errorReportAndSaveDialogAreAnswered();
    void answerNamesEveryButton();
    void endOfInputClosesTheWindow();
    void endOfInputClosesABoxThatOpensAfterIt();
    void everyLineIsAnswered_data();
    void everyLineIsAnswered();
    void nothingActsBehindAnOpenBox_data();
    void nothingActsBehindAnOpenBox();
    void answeredBoxesDoNotNest();
    void aReaderThatGoesAwayEndsOnlyTheAnswers();
    void answersWaitForTheirReader();
    void aReaderThatNeverReadsEndsOnlyTheAnswers();
    void saveDialogAnswers_data();
    void saveDialogAnswers();
    void helpListsTheWindowsVerbsToo();
    void waits_data();
    void waits();
    void linesAfterAnOpening_data();
    void linesAfterAnOpening();
    void waitConditionsMatchTheReadme();
};

void TestControlChannel::answers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    auto row = [](const char *cmd, QStringList expected) {
        QTest::newRow(cmd) << QString::fromUtf8(cmd) << expected;
    };
    // A long name or text is quoted back cut to its first 80 characters.
    const QString longName = QStringLiteral("B").repeated(100000);
    const QString first80 = QStringLiteral("B").repeated(80) + QStringLiteral("…");
    row("get Button5", {"Пуск"});
    row("get LEDNumber1", {"0000,00"});
    row("get AdvLed1", {"green disabled"});
    row("get RadioGroup1", {"литрам"});
    row("get ComboBox1", {"1"});
    row("get Form1", {"Окно"});
    row("enabled Button6", {"false"});
    row("enabled Button5", {"true"});
    row("visible Label10", {"false"});
    row("visible Button5", {"true"});
    row("set ComboBox1 13", {"ok"});
    row("set RadioGroup1 сумам", {"ok"});
    row("set RadioGroup1 1", {"ok"});
    row("set Edit1 1.5x", {"ok"}); // a paste is not filtered
    row("log", {"0"});
    row("log 0", {"."});
    // The channel's own errors: each changes nothing.
    row("frobnicate Button5", {"error: unknown command: frobnicate"});
    row("click Nothing", {"error: no such control: Nothing"});
    row("click Button6", {"error: disabled"});
    row("click Edit1", {"error: Edit1 is not a button"});
    row("click", {"error: usage: click NAME"});
    row("get Button5 extra", {"error: usage: get NAME"});
    row("set Edit1", {"error: usage: set NAME TEXT"});
    row("set ComboBox1 14", {"error: no such item: 14"});
    row("set RadioGroup1 2", {"error: no such item: 2"});
    row("set Button5 x", {"error: Button5 cannot be set"});
    row("type ComboBox1 1", {"error: ComboBox1 is not an edit field"});
    row("log x", {"error: bad line number: x"});
    row("answer ok", {"error: no box is open"});
    row("", {"error: empty command"});
    row(" \t ", {"error: empty command"});
    row("type Edit2 1234", {"ok"});
    row("type Edit2 12345", {"error: longer than the field's 4 characters"});
    // help: the channel's verbs and the window's, one line each; unknown ones as unknown verbs.
    row("help quit",
        {"quit — closes the window through its normal close path (the port is "
         "closed first)"});
    row("help ping", {"ping [N] — answers pong"});
    row("help nope", {"error: unknown command: nope"});
    row("help help",
        {"help [VERB] — every verb with its arguments and what it does, a line "
         "each, then a line \".\"; with VERB, its line alone"});
    // wait: a condition that holds already is answered at once; a time-out of 0 looks once.
    row("wait get Button5 Пуск", {"ok"});
    row("wait enabled Button6 false timeout 0", {"ok"});
    row("wait port closed", {"ok"});
    row("wait box timeout 0", {"error: timeout after 0 ms (last: no box)"});
    row("wait get Button5 Стоп timeout 0", {"error: timeout after 0 ms (last: Пуск)"});
    row("wait exchanges 1 timeout 0", {"error: timeout after 0 ms (last: 0 of 1 exchanges)"});
    row("wait", {"error: usage: wait CONDITION [timeout MS]"});
    row("wait timeout 5", {"error: usage: wait CONDITION [timeout MS]"});
    row("wait frob", {"error: unknown condition: frob"});
    row("wait get Nothing x", {"error: no such control: Nothing"});
    row("wait get Button5", {"error: usage: wait get NAME TEXT [timeout MS]"});
    row("wait enabled Button5 yes", {"error: usage: wait enabled NAME true|false [timeout MS]"});
    row("wait enabled Nothing true", {"error: no such control: Nothing"});
    row("wait port ajar", {"error: usage: wait port open|closed [timeout MS]"});
    row("wait box now", {"error: usage: wait box [timeout MS]"});
    row("wait log", {"error: usage: wait log TEXT [timeout MS]"});
    row("wait exchanges 0", {"error: usage: wait exchanges N [timeout MS]"});
    row("wait exchanges x", {"error: usage: wait exchanges N [timeout MS]"});
    row("wait box timeout 99999999999", {"error: bad time-out: 99999999999"});
    QTest::newRow("long control name") << QStringLiteral("click ")
            + longName << QStringList{QStringLiteral("error: no such control: ") + first80};
    QTest::newRow("long command") << longName + QStringLiteral(" Button5")
                                  << QStringList{QStringLiteral("error: unknown command: ")
                                                 + first80};
    QTest::newRow("long item") << QStringLiteral("set ComboBox1 ") + longName
                               << QStringList{QStringLiteral("error: no such item: ") + first80};
    QTest::newRow("long line number") << QStringLiteral("log ")
            + longName << QStringList{QStringLiteral("error: bad line number: ") + first80};
    // Cut before a character that takes two UTF-16 units, never inside it.
    QTest::newRow("cut at a surrogate pair")
        << QStringLiteral("get ") + QStringLiteral("B").repeated(79) + QStringLiteral("😀tail")
        << QStringList{QStringLiteral("error: no such control: ") + QStringLiteral("B").repeated(79)
                       + QStringLiteral("…")};
}

void TestControlChannel::answers()
{
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    Panel panel;
    ControlChannel channel(&panel.window, -1, -1);
    auto state = [&panel] {
        return QStringList{panel.combo->currentText(), panel.edit->text(), panel.shortEdit->text(),
                           QString::number(panel.radio->itemIndex())};
    };
    const QStringList before = state();
    QCOMPARE(run(channel, command), expected);
    if (expected.value(0).startsWith(QStringLiteral("error:"))) {
        QCOMPARE(state(), before);
        QCOMPARE(panel.clicks, 0);
    }
    if (command == QStringLiteral("type Edit2 1234"))
        QCOMPARE(panel.shortEdit->text(), QStringLiteral("1234"));
    if (command == QStringLiteral("set ComboBox1 13"))
        QCOMPARE(panel.combo->currentIndex(), 2);
    if (command.startsWith(QStringLiteral("set RadioGroup1 ")) && expected == QStringList{"ok"})
        QCOMPARE(panel.radio->itemIndex(), 1);
    if (command == QStringLiteral("set Edit1 1.5x"))
        QCOMPARE(panel.edit->text(), QStringLiteral("1.5x"));
}

void TestControlChannel::typingGoesThroughTheKeyFilter()
{
    Panel panel;
    ControlChannel channel(&panel.window, -1, -1);
    QCOMPARE(run(channel, QStringLiteral("type Edit1 1a.5 ")), QStringList{"ok"});
    QCOMPARE(panel.edit->text(), QStringLiteral("1,5"));
    QCOMPARE(run(channel, QStringLiteral("type Edit1 \\e7")), QStringList{"ok"});
    QCOMPARE(panel.edit->text(), QStringLiteral("7"));

    panel.log->appendLines("a\nb");
    panel.log->appendLines("c");
    QCOMPARE(run(channel, QStringLiteral("log")), QStringList{"3"});
    QCOMPARE(run(channel, QStringLiteral("log 1")), (QStringList{"b", "c", "."}));
}

namespace {
// The test's ends of the pipes, with the calls of a POSIX system. Windows has anonymous pipes
// behind descriptors too, but no non-blocking mode for them: a read takes only what the pipe says
// is waiting.
namespace sys {
#ifdef Q_OS_WIN
int pipe(int fds[2])
{
    return ::_pipe(fds, 65536, _O_BINARY);
}

int setNonBlocking(int)
{
    return 0;
}

qsizetype read(int fd, char *buffer, unsigned size)
{
    DWORD waiting = 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
        return 0;
    return ::_read(fd, buffer, std::min<unsigned>(size, waiting));
}

qsizetype write(int fd, const char *bytes, size_t size)
{
    return ::_write(fd, bytes, unsigned(size));
}

int close(int fd)
{
    return ::_close(fd);
}
#else
int setNonBlocking(int fd)
{
    return ::fcntl(fd, F_SETFL, O_NONBLOCK);
}
using ::close;
using ::pipe;
using ::read;
using ::write;
#endif
} // namespace sys

// Reads answer lines from a pipe while the event loop runs.
QByteArray pending; // read but not yet taken as a line

QStringList readLines(int fd, int count, int timeoutMs = 5000)
{
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    while (lines.size() < count && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char buf[512];
        const qsizetype n = sys::read(fd, buf, sizeof buf);
        if (n > 0)
            pending.append(buf, n);
        qsizetype end;
        while (lines.size() < count && (end = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    return lines;
}
} // namespace

void TestControlChannel::clickAnswersBeforeABoxAndAnswerClosesIt()
{
    Panel panel;
    int in[2], out[2];
    QVERIFY(sys::pipe(in) == 0 && sys::pipe(out) == 0);
    sys::setNonBlocking(out[0]);
    {
        ControlChannel channel(&panel.window, in[0], out[1]);
        const QByteArray script = "click Button7\nget Button5\nanswer ok\n";
        QCOMPARE(sys::write(in[1], script.constData(), size_t(script.size())), script.size());
        // The click's answer, then the box it opened; commands still work while it is open.
        QCOMPARE(readLines(out[0], 4), (QStringList{"ok", "box: Привет", "Пуск", "ok"}));
        QTRY_COMPARE(panel.clicks, 1); // the handler went on after the box closed
    }
    for (int fd : {in[0], in[1], out[0], out[1]})
        sys::close(fd);
}

void TestControlChannel::errorReportAndSaveDialogAreAnswered()
{
    Panel panel;
    panel.log->appendLines("Прм: 02\nРежим-1 \"Idle\"");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    int in[2], out[2];
    QVERIFY(sys::pipe(in) == 0 && sys::pipe(out) == 0);
    sys::setNonBlocking(out[0]);
    {
        ControlChannel channel(&panel.window, in[0], out[1]);
        const QByteArray script =
            "click Button8\nanswer ok\nanswer continue\nclick Button2\nanswer " + path.toUtf8()
            + "\n";
        QCOMPARE(sys::write(in[1], script.constData(), size_t(script.size())), script.size());
        QCOMPARE(readLines(out[0], 7),
                 (QStringList{"ok", "error-report: Сбой линии\\nCOM7: нет.",
                              "error: answer continue or end", "ok", "ok",
                              "save-dialog: Сохранить как...", "ok"}));
        QTRY_COMPARE(panel.clicks, 1); // "continue": the program goes on
        QTRY_VERIFY(QFile::exists(path));
    }
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("Прм: 02\r\nРежим-1 \"Idle\"\r\n"));
    for (int fd : {in[0], in[1], out[0], out[1]})
        sys::close(fd);
}

void TestControlChannel::endOfInputClosesTheWindow()
{
    Panel panel;
    panel.window.show();
    int in[2];
    QVERIFY(sys::pipe(in) == 0);
    ControlChannel channel(&panel.window, in[0], -1);
    sys::close(in[1]);
    QTRY_VERIFY(!panel.window.isVisible());
    sys::close(in[0]);
}

// A report held back behind the open one opens once that one is closed, after the end of input:
// it is closed too, and nothing is left open.
void TestControlChannel::endOfInputClosesABoxThatOpensAfterIt()
{
    Panel panel;
    auto *twice = new QPushButton(QStringLiteral("Дважды"), &panel.window);
    twice->setObjectName(QStringLiteral("Button9"));
    panel.window.show();
    connect(twice, &QPushButton::clicked, &panel.window, [&panel] {
        Dialogs::runHandler(&panel.window, [&panel] {
            // A second failure, from inside the first one's box.
            QTimer::singleShot(0, &panel.window, [&panel] {
                Dialogs::runHandler(&panel.window, [] { throw std::runtime_error("второй"); });
            });
            throw std::runtime_error("первый");
        });
    });
    // Should a box stay open, the test closes it rather than wait in it for ever.
    bool leftOpen = false;
    QTimer rescue;
    rescue.setInterval(10000);
    connect(&rescue, &QTimer::timeout, this, [&leftOpen] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            leftOpen = true;
            box->close();
        }
    });
    rescue.start();
    int in[2], out[2];
    QVERIFY(sys::pipe(in) == 0 && sys::pipe(out) == 0);
    sys::setNonBlocking(out[0]);
    {
        ControlChannel channel(&panel.window, in[0], out[1]);
        QCOMPARE(sys::write(in[1], "click Button9\n", 14), 14);
        sys::close(in[1]);
        QCOMPARE(readLines(out[0], 3),
                 (QStringList{"ok", "error-report: первый.", "error-report: второй."}));
        QTRY_VERIFY(!panel.window.isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!leftOpen);
    }
    for (int fd : {in[0], out[0], out[1]})
        sys::close(fd);
}

namespace {
// A channel on two pipes: the test writes the script to `script` and reads the answers from
// `answers`.
struct Pipes
{
    static constexpr int kRoom = 1 << 20;
    Pipes()
    {
        ok = sys::pipe(in) == 0 && sys::pipe(out) == 0;
        sys::setNonBlocking(out[0]);
#ifdef Q_OS_LINUX
        // The test writes a whole script before the channel reads, and reads the answers only
        // between events: room for both.
        for (int fd : {in[1], out[1]})
            ::fcntl(fd, F_SETPIPE_SZ, kRoom);
#endif
    }
    ~Pipes()
    {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                sys::close(fd);
    }
    bool write(const QByteArray &script)
    {
        return sys::write(in[1], script.constData(), size_t(script.size())) == script.size();
    }
    void endInput()
    {
        sys::close(in[1]);
        in[1] = -1;
    }
    // What is left to read, once the event loop has run dry.
    QByteArray rest()
    {
        QCoreApplication::processEvents();
        QByteArray text = std::exchange(pending, {});
        char buf[512];
        ssize_t n;
        while ((n = sys::read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, n);
        return text;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    bool ok = false;
};
} // namespace

// A report too long for its box shows the rest under a button of its own: the answers named in
// the usage error are the box's answers, all of them.
void TestControlChannel::answerNamesEveryButton()
{
    Panel panel;
    auto *long_ = new QPushButton(QStringLiteral("Длинный"), &panel.window);
    long_->setObjectName(QStringLiteral("Button9"));
    connect(long_, &QPushButton::clicked, &panel.window, [&panel] {
        Dialogs::runHandler(&panel.window, [] {
            throw std::runtime_error(QStringLiteral("строка\n").repeated(20).toStdString());
        });
    });
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    QVERIFY(pipes.write("click Button9\nanswer maybe\nanswer continue\n"));
    const QStringList lines = readLines(pipes.out[0], 4);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[1].startsWith(QStringLiteral("error-report: строка\\n")));
    QCOMPARE(lines[2], QStringLiteral("error: answer continue or end"));
    QCOMPARE(lines[3], QStringLiteral("ok"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestControlChannel::everyLineIsAnswered_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("blank line") << QByteArray("get Button5\n\nget Button6\n")
                                << QStringList{"Пуск", "error: empty command", "Стоп"};
    QTest::newRow("spaces only") << QByteArray(" \t \nget Button5\n")
                                 << QStringList{"error: empty command", "Пуск"};
    QTest::newRow("CR LF") << QByteArray("get Button5\r\n\r\n")
                           << QStringList{"Пуск", "error: empty command"};
    QTest::newRow("last line without line feed")
        << QByteArray("get Button5\nget Button6") << QStringList{"Пуск", "Стоп"};
    QTest::newRow("only a partial line") << QByteArray("enabled Button6") << QStringList{"false"};
    // One carriage return before the line's end is a CR LF line end, the last line's too.
    QTest::newRow("text before CR LF") << QByteArray("set Edit2 ab\r\nget Edit2\r\nget Button5\r")
                                       << QStringList{"ok", "ab", "Пуск"};
    // A command line is at most 64 KiB: a longer one is refused whole, up to its line feed, and
    // the next line is read as ever.
    QTest::newRow("a line of 64 KiB") << "set Edit2 " + QByteArray(65526, '5') + "\nget Button5\n"
                                      << QStringList{"ok", "Пуск"};
    QTest::newRow("a line longer than 64 KiB")
        << "set Edit2 " + QByteArray(200000, '5') + "\nget Button5\n"
        << QStringList{"error: command line longer than 65536 bytes", "Пуск"};
    QTest::newRow("a last line longer than 64 KiB")
        << "get Button5\n" + QByteArray(70000, '5')
        << QStringList{"Пуск", "error: command line longer than 65536 bytes"};
    // Only events start with "!": a text that does comes back after a backslash.
    QTest::newRow("an answer starting with !")
        << QByteArray("set Edit1 !1\nget Edit1\nset Edit1 1!\nget Edit1\n")
        << QStringList{"ok", "\\!1", "ok", "1!"};
    QTest::newRow("events on and off")
        << QByteArray("events\nevents on\nevents\nevents off\nevents\nevents maybe\n")
        << QStringList{"off", "ok", "on", "ok", "off", "error: usage: events [on|off]"};
    // A wait under way is let finish, and the lines after it run, before the window closes.
    QTest::newRow("wait at the end of input")
        << QByteArray("wait get Button5 Стоп timeout 100\nvisible Form1")
        << QStringList{"error: timeout after 100 ms (last: Пуск)", "true"};
}

void TestControlChannel::everyLineIsAnswered()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, expected);
    Panel panel;
    panel.window.show();
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    QVERIFY(pipes.write(script));
    pipes.endInput();
    QCOMPARE(readLines(pipes.out[0], int(expected.size())), expected);
    QTRY_VERIFY(!panel.window.isVisible()); // the end of input closed it after the last line
    QCOMPARE(pipes.rest(), QByteArray());
}

void TestControlChannel::nothingActsBehindAnOpenBox_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("click that opens another box") << QStringLiteral("click Button7");
    QTest::newRow("click") << QStringLiteral("click Button5");
    QTest::newRow("click the failing button") << QStringLiteral("click Button8");
    QTest::newRow("click the box's own button") << QStringLiteral("click ok");
    QTest::newRow("type") << QStringLiteral("type Edit1 5");
    QTest::newRow("set a field") << QStringLiteral("set Edit1 7");
    QTest::newRow("set a list") << QStringLiteral("set ComboBox1 13");
    QTest::newRow("set a radio group") << QStringLiteral("set RadioGroup1 1");
}

void TestControlChannel::nothingActsBehindAnOpenBox()
{
    QFETCH(QString, command);
    Panel panel;
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    // The reading commands still work while the box is open, and "answer" closes it.
    QVERIFY(pipes.write("click Button7\n" + command.toUtf8()
                        + "\nget Edit1\nenabled Button5\nlog\nanswer ok\n"));
    pipes.endInput(); // closes whatever box is still open once the script has run
    QCOMPARE(readLines(pipes.out[0], 7),
             (QStringList{"ok", "box: Привет", "error: a box is open", "", "true", "0", "ok"}));
    QTRY_COMPARE(panel.clicks, 1); // only the first click's handler, after its box closed
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(pipes.rest(), QByteArray()); // no second box
    QCOMPARE(panel.edit->text(), QString());
    QCOMPARE(panel.combo->currentIndex(), 0);
    QCOMPARE(panel.radio->itemIndex(), 0);
}

void TestControlChannel::answeredBoxesDoNotNest()
{
#ifdef Q_OS_WIN
    QSKIP("thousands of boxes take minutes under Wine; the channel's logic is the same on every "
          "platform and is tested on Linux");
#endif
    // A script that opens and answers boxes, written in one go: each box must have closed before
    // the next opens, or they pile up inside one another until the stack runs out.
    constexpr int kBoxes = 5000;
    Panel panel;
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    QVERIFY(pipes.write(QByteArray("click Button7\nanswer ok\n").repeated(kBoxes)));
    QStringList expected;
    for (int i = 0; i < kBoxes; ++i)
        expected << QStringLiteral("ok") << QStringLiteral("box: Привет") << QStringLiteral("ok");
    QCOMPARE(readLines(pipes.out[0], int(expected.size()), 60000), expected);
    QTRY_COMPARE(panel.clicks, kBoxes);
}

void TestControlChannel::aReaderThatGoesAwayEndsOnlyTheAnswers()
{
    Panel panel;
    panel.window.show();
    Pipes pipes;
    QVERIFY(pipes.ok);
    sys::close(pipes.out[0]); // nobody reads the answers
    pipes.out[0] = -1;
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    // The first answer fails to be written; the commands after it still run.
    QVERIFY(pipes.write("get Button5\nset Edit1 42\nclick Button5\n"));
    QTRY_COMPARE(panel.clicks, 1);
    QCOMPARE(panel.edit->text(), QStringLiteral("42"));
    QVERIFY(panel.window.isVisible());
    pipes.endInput();
    QTRY_VERIFY(!panel.window.isVisible());
}

namespace {
// Lines for the log pane, about 60 bytes each.
std::string logText(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("Прм: 01S строка %1 журнала обмена").arg(i);
    return text.join(u'\n').toStdString();
}
} // namespace

// A script that stops reading its answers: the commands after them still run and the event loop
// goes on (a timer keeps firing) while the answers wait; once the reader reads, they arrive whole
// and in order.
void TestControlChannel::answersWaitForTheirReader()
{
    Panel panel;
    panel.log->appendLines(logText(1000));
    const QStringList logLines = panel.log->lines(0);
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start();

    // Should the channel wait for its reader after all, it would wait in this very thread: a
    // watchdog then reads (and drops) the answers, so that the test fails instead of hanging.
    std::atomic<bool> released{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        for (int waited = 0; !released; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waited < 30000)
                continue;
            rescued = true;
            char buf[4096];
            sys::read(pipes.out[0], buf, sizeof buf);
        }
    });

    constexpr int kLogs = 40; // about 2.4 MB of answers: more than the pipe holds
    QVERIFY(pipes.write(QByteArray("log 0\n").repeated(kLogs) + "click Button5\n"));
    QTRY_COMPARE_WITH_TIMEOUT(panel.clicks, 1, 40000); // the last command ran, nothing read
    const int ticksAtClick = ticks;
    QTRY_VERIFY(ticks > ticksAtClick);
    released = true;
    watchdog.join();
    QVERIFY2(!rescued, "the channel waited for its reader");

    QStringList expected;
    for (int i = 0; i < kLogs; ++i)
        expected << logLines << QStringLiteral(".");
    expected << QStringLiteral("ok");
    QCOMPARE(readLines(pipes.out[0], int(expected.size()), 30000), expected);
    QCOMPARE(pipes.rest(), QByteArray());
}

// A reader that never reads: once more than the channel's limit of answers lies unread, it stops
// answering and says so in one line on standard error; the commands still run, and what the
// reader finds later is only what went out before.
void TestControlChannel::aReaderThatNeverReadsEndsOnlyTheAnswers()
{
#ifndef Q_OS_LINUX
    QSKIP("the pipe's room is set, and standard error read back, with Linux calls");
#else
    Panel panel;
    panel.window.show();
    panel.log->appendLines(logText(100)); // about 6 KB an answer
    Pipes pipes;
    QVERIFY(pipes.ok);
    QVERIFY(::fcntl(pipes.out[1], F_SETPIPE_SZ, 4096) >= 0);
    int err[2];
    QVERIFY(::pipe(err) == 0);
    sys::setNonBlocking(err[0]);
    const int savedStderr = ::dup(2);
    ::dup2(err[1], 2);
    auto restoreStderr = qScopeGuard([&] {
        ::dup2(savedStderr, 2);
        for (int fd : {savedStderr, err[0], err[1]})
            ::close(fd);
    });
    constexpr qsizetype kLimit = 16 * 1024;
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1], kLimit);

    QVERIFY(pipes.write(QByteArray("log 0\n").repeated(10) + "set Edit1 42\nclick Button5\n"));
    QTRY_COMPARE(panel.clicks, 1);
    QCOMPARE(panel.edit->text(), QStringLiteral("42"));
    char buf[1024];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    const QByteArray said = n > 0 ? QByteArray(buf, n) : QByteArray();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains("16384 bytes of answers left unread"), said.constData());

    QByteArray all;
    for (int i = 0; i < 10; ++i)
        all += panel.log->lines(0).join(u'\n').toUtf8() + "\n.\n";
    all += "ok\nok\n";
    const QByteArray got = pipes.rest();
    QVERIFY(!got.isEmpty());
    QVERIFY(all.startsWith(got));
    QVERIFY(got.size() < all.size());
    QCOMPARE(pipes.rest(), QByteArray()); // nothing more once the pipe has room again
    pipes.endInput();
    QTRY_VERIFY(!panel.window.isVisible());
#endif
}

void TestControlChannel::saveDialogAnswers_data()
{
    // %1 is a temporary folder; the dialog starts in its "home".
    QTest::addColumn<QString>("script"); // written once the dialog shows its folder
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("saved"); // the file expected in %1, or none
    QTest::newRow("absolute path")
        << QStringLiteral("answer %1/log.txt\n") << QStringList{"ok"} << QStringLiteral("log.txt");
    QTest::newRow("name in the dialog's folder")
        << QStringLiteral("answer log.txt\n") << QStringList{"ok"}
        << QStringLiteral("home/log.txt");
    // The failure names exactly the path answered; the reason after it is the system's.
    QTest::newRow("folder that does not exist")
        << QStringLiteral("answer %1/a/b/log.txt\nanswer ok\n")
        << QStringList{"ok", "box: Не удалось сохранить файл \"%1/a/b/log.txt\": ", "ok"}
        << QString();
    // A folder leaves the dialog open: the second answer still finds it, and cancels.
    QTest::newRow("a folder") << QStringLiteral("answer %1/home\nanswer\n")
                              << QStringList{"error: %1/home is a folder", "ok"} << QString();
    QTest::newRow("cancel") << QStringLiteral("answer\n") << QStringList{"ok"} << QString();
}

void TestControlChannel::saveDialogAnswers()
{
#ifdef Q_OS_WIN
    QSKIP("the rows are written with POSIX paths and a home folder the dialog starts in; on "
          "Windows the dialog starts in C:\\ and reports native separators");
#endif
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    QFETCH(QString, saved);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("home")));
    QVERIFY(QFile(dir.filePath(QStringLiteral("home/old.txt"))).open(QIODevice::WriteOnly));
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
    auto restoreHome = qScopeGuard([&home] { qputenv("HOME", home); });
    script = script.arg(dir.path());
    for (QString &line : expected)
        line = line.arg(dir.path());

    Panel panel;
    panel.log->appendLines("Прм: 02");
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    // The answer comes once the dialog has listed its folder, as from a user or a slow script.
    QTimer answerer;
    answerer.setInterval(10);
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *model = dialog ? dialog->findChild<QFileSystemModel *>() : nullptr;
        if (!model || model->rowCount(model->index(dialog->directory().absolutePath())) != 1)
            return;
        answerer.stop();
        QVERIFY(pipes.write(script.toUtf8()));
    });
    answerer.start();
    QVERIFY(pipes.write("click Button2\n"));
    QStringList lines = readLines(pipes.out[0], int(expected.size()) + 2, 20000);
    QVERIFY(!answerer.isActive());
    if (expected.size() == 3)
        lines[3].truncate(expected[1].size());
    QCOMPARE(lines, QStringList({"ok", "save-dialog: Сохранить как..."}) + expected);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(pipes.rest(), QByteArray());

    if (!saved.isEmpty()) {
        QFile file(dir.filePath(saved));
        QTRY_VERIFY(file.exists()); // written once the click's handler has gone on
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Прм: 02\r\n"));
    }
    // Nothing written anywhere else.
    QStringList files;
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir.path()).relativeFilePath(it.next());
    files.sort();
    QStringList expectedFiles{QStringLiteral("home/old.txt")};
    if (!saved.isEmpty())
        expectedFiles << saved;
    expectedFiles.sort();
    QCOMPARE(files, expectedFiles);
}

void TestControlChannel::helpListsTheWindowsVerbsToo()
{
    Panel panel;
    ControlChannel channel(&panel.window, -1, -1);
    const QStringList lines = run(channel, QStringLiteral("help"));
    const auto &verbs = ControlChannel::verbs();
    QCOMPARE(lines.size(), qsizetype(verbs.size()) + 2);
    for (size_t i = 0; i < verbs.size(); ++i)
        QVERIFY2(lines[qsizetype(i)].startsWith(verbs[i].name + u' '),
                 qPrintable(lines[qsizetype(i)]));
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("ping [N] — answers pong"));
    QCOMPARE(lines.last(), QStringLiteral("."));

    // A window without commands of its own: the channel's verbs alone, and no port to wait for.
    QWidget plain;
    ControlChannel plainChannel(&plain, -1, -1);
    QCOMPARE(run(plainChannel, QStringLiteral("help")), lines.mid(0, lines.size() - 2) << ".");
    QCOMPARE(run(plainChannel, QStringLiteral("wait port open")), QStringList{"error: no port"});
    QCOMPARE(run(plainChannel, QStringLiteral("wait log x")), QStringList{"error: no log pane"});
}

void TestControlChannel::waits_data()
{
    // The wait, and a line written once it is under way: it is not read, and not answered,
    // before the wait answers. Then the change is made (none: nothing changes); a time-out leaves
    // room for it.
    QTest::addColumn<QByteArray>("wait");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    auto met = [](const char *name, const char *wait, const char *change) {
        QTest::newRow((QByteArray(name) + ": met").constData())
            << QByteArray(wait) + "\n"
            << QByteArray("get Button5\n") << QString::fromUtf8(change)
            << QStringList{"ok", "Пуск"};
    };
    auto timedOut = [](const char *name, const char *wait, const char *change, const char *last) {
        QTest::newRow((QByteArray(name) + ": timed out").constData())
            << QByteArray(wait) + " timeout 1000\n"
            << QByteArray("get Button5\n") << QString::fromUtf8(change)
            << QStringList{QStringLiteral("error: timeout after 1000 ms (last: %1)")
                               .arg(QString::fromUtf8(last)),
                           "Пуск"};
    };
    met("get", "wait get Label10 Отпуск", "text");
    timedOut("get", "wait get Label10 Отпуск", "", "Запрос");
    met("get with spaces", "wait get Label10 Отпуск по литрам timeout 4000", "spaced text");
    timedOut("get, another text", "wait get Label10 Отпуск", "spaced text", "Отпуск по литрам");
    met("enabled", "wait enabled Button6 true", "enable");
    timedOut("enabled", "wait enabled Button6 true", "", "false");
    met("port", "wait port open", "open port");
    timedOut("port", "wait port open", "", "closed");
    met("log", "wait log Сбой: delay", "log a fault");
    // The line already in the log before the wait began does not count.
    timedOut("log", "wait log Сбой: раньше", "log a fault", "Сбой: delay 40 ms");
    timedOut("log, nothing new", "wait log Сбой", "", "no new line");
    met("exchanges", "wait exchanges 2", "two exchanges");
    timedOut("exchanges", "wait exchanges 2", "one exchange", "1 of 2 exchanges");
    met("exchanges after the log was cleared", "wait exchanges 2", "clear, two exchanges");
    timedOut("box", "wait box", "", "no box");
    // A box that opens during the wait is announced, then the wait answers.
    QTest::newRow("box: met") << QByteArray("wait box\n") << QByteArray("answer ok\n")
                              << QStringLiteral("box") << QStringList{"box: Привет", "ok", "ok"};
}

void TestControlChannel::waits()
{
    QFETCH(QByteArray, wait);
    QFETCH(QByteArray, then);
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    Panel panel;
    panel.log->appendLines("Прм: 01 53\nСбой: раньше");
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    const std::string block =
        std::string("Прм: 01 53\nРежим-1 \"Idle\"\nПрд: 01 53\n") + wire::kBlockSeparator;
    const std::map<QString, std::function<void()>> changes = {
        {QStringLiteral("text"), [&] { panel.hidden->setText(QStringLiteral("Отпуск")); }},
        {QStringLiteral("spaced text"),
         [&] { panel.hidden->setText(QStringLiteral("Отпуск по литрам")); }},
        {QStringLiteral("enable"), [&] { panel.disabled->setEnabled(true); }},
        {QStringLiteral("open port"), [&] { panel.window.open = true; }},
        {QStringLiteral("log a fault"),
         [&] { panel.log->appendLines("Прм: 01 53\nСбой: delay 40 ms"); }},
        {QStringLiteral("one exchange"), [&] { panel.log->appendLines(block); }},
        {QStringLiteral("two exchanges"),
         [&] {
             panel.log->appendLines(block);
             panel.log->appendLines(block);
         }},
        {QStringLiteral("clear, two exchanges"),
         [&] {
             panel.log->clear();
             panel.log->appendLines(block);
             panel.log->appendLines(block);
         }},
        {QStringLiteral("box"), [&] { Dialogs::message(&panel.window, QStringLiteral("Привет")); }},
    };
    QVERIFY(pipes.write(wait));
    QTRY_VERIFY(channel.waiting());
    QVERIFY(pipes.write(then));
    QCOMPARE(readLines(pipes.out[0], 1, 100), QStringList()); // nothing answered meanwhile
    if (!change.isEmpty()) {
        QVERIFY(changes.count(change));
        changes.at(change)();
    }
    QCOMPARE(readLines(pipes.out[0], int(expected.size()), 10000), expected);
    QCOMPARE(pipes.rest(), QByteArray());
}

void TestControlChannel::linesAfterAnOpening_data()
{
    QTest::addColumn<bool>("before"); // an opening under way before the lines come
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QStringList>("now"); // answered at once
    QTest::addColumn<QStringList>("later"); // answered once the opening has ended

    QTest::newRow("a click that starts one")
        << false << QByteArray("click Button1\nping\nget Button5\n") << QStringList{"ok"}
        << QStringList{"pong", "Пуск"};
    QTest::newRow("a click that starts none") << false << QByteArray("click Button5\nping\n")
                                              << QStringList{"ok", "pong"} << QStringList();
    // Another client's, or the user's: this script's lines are answered as ever.
    QTest::newRow("one started elsewhere") << true << QByteArray("ping\nget Button1\n")
                                           << QStringList{"pong", "Включить"} << QStringList();
}

// The lines after a command that started a network port's opening are read once it has ended,
// as after a device's opening, which ends within the click; nothing else waits for it.
void TestControlChannel::linesAfterAnOpening()
{
    QFETCH(bool, before);
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, now);
    QFETCH(QStringList, later);
    Panel panel;
    panel.window.opening = before;
    Pipes pipes;
    QVERIFY(pipes.ok);
    ControlChannel channel(&panel.window, pipes.in[0], pipes.out[1]);
    QVERIFY(pipes.write(lines));
    QCOMPARE(readLines(pipes.out[0], int(now.size()), 10000), now);
    QCOMPARE(readLines(pipes.out[0], 1, 100), QStringList()); // nothing more meanwhile
    panel.window.opening = false;
    QCOMPARE(readLines(pipes.out[0], int(later.size()), 10000), later);
    QCOMPARE(pipes.rest(), QByteArray());
}

// README's table of the conditions, in the order of the channel's.
void TestControlChannel::waitConditionsMatchTheReadme()
{
    QFile readme(QStringLiteral(FUELBENCH_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const qsizetype header = lines.indexOf(QStringLiteral("| condition | holds when |"));
    QVERIFY(header >= 0);
    QStringList documented;
    static const QRegularExpression firstCell(QStringLiteral("^\\| `((?:[^`])*)` \\|"));
    for (qsizetype i = header + 2; i < lines.size() && lines[i].startsWith(u'|'); ++i) {
        const QRegularExpressionMatch m = firstCell.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        documented << m.captured(1).replace(QStringLiteral("\\|"), QStringLiteral("|"));
    }
    QStringList taken;
    for (const ControlChannel::WaitCondition &c : ControlChannel::waitConditions())
        taken << (c.synopsis.isEmpty() ? c.name : c.name + u' ' + c.synopsis);
    QCOMPARE(documented, taken);
}

QTEST_MAIN(TestControlChannel)
#include "tst_controlchannel.moc"
