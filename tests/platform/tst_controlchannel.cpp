// The control channel against a small window of every kind of control it drives.

#include "advled.h"
#include "controlchannel.h"
#include "dialogs.h"
#include "logpane.h"
#include "radiogroup.h"
#include "segmentdisplay.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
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
        // The cast below is valid only for key presses, so every other event goes on to the edit
        // untouched.
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // This holds because Panel installs the filter on a QLineEdit and nothing else.
        auto *edit = static_cast<QLineEdit *>(watched);
        if (key->key() == Qt::Key_Escape) {
            edit->clear();
            return true;
        }
        const QString t = key->text();
        // insert() changes the text without a key event, so the comma doesn't come back through
        // this filter. Returning true keeps the dot itself out.
        if (t == QStringLiteral(".")) {
            edit->insert(QStringLiteral(","));
            return true;
        }
        // True drops the key. Passed on are a single digit or a backspace (character 8); keys with
        // empty text, such as the arrows, are dropped too. Typing "1a.5 " therefore leaves "1,5":
        // the letter and the space are dropped, the dot is replaced.
        return !(t.size() == 1 && (t[0].isDigit() || t[0] == QChar(8)));
    }
};

// The window under test, built afresh by each test. The object names set here are the names the
// commands use, so renaming a control means changing the scripts and expected answers too. The
// window owns its controls as their parent, and the raw pointers are good only as long as it
// lives.
struct Panel
{
    Panel()
    {
        window.setObjectName(QStringLiteral("Form1"));
        window.setWindowTitle(QStringLiteral("Окно"));
        // Hands the control back as a plain QWidget, so each caller casts it to the type it has
        // just created.
        auto add = [this](QWidget *w, const char *name) {
            w->setParent(&window);
            w->setObjectName(QLatin1String(name));
            return w;
        };
        button = static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Пуск")), "Button5"));
        disabled = static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Стоп")), "Button6"));
        disabled->setEnabled(false);
        boxButton = static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Box")), "Button7"));
        edit = static_cast<QLineEdit *>(add(new QLineEdit, "Edit1"));
        // Parented to the edit, the filter is deleted along with it.
        edit->installEventFilter(new DigitFilter(edit));
        combo = static_cast<QComboBox *>(add(new QComboBox, "ComboBox1"));
        // Filling an empty combo box selects its first item, hence the "1" that "get ComboBox1"
        // expects.
        combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("13")});
        radio = static_cast<RadioGroup *>(add(
            new RadioGroup(QStringLiteral("Отпуск по"), {QStringLiteral("литрам"), QStringLiteral("сумам")}),
            "RadioGroup1"));
        radio->setItemIndex(0);
        display = static_cast<SegmentDisplay *>(add(new SegmentDisplay(6, 3), "LEDNumber1"));
        display->setCaption(QStringLiteral("0000,00"));
        lamp = static_cast<AdvLed *>(add(new AdvLed, "AdvLed1"));
        hidden = static_cast<QLabel *>(add(new QLabel(QStringLiteral("Запрос")), "Label10"));
        hidden->hide();
        log = static_cast<LogPane *>(add(new LogPane, "Memo1"));
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        // The count goes up only once message() has returned, so it shows that the box was closed
        // and the handler ran to its end.
        QObject::connect(boxButton, &QPushButton::clicked,
                         [this] { Dialogs::message(&window, QStringLiteral("Привет")); ++clicks; });
        failing = static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Сбой")), "Button8"));
        QObject::connect(failing, &QPushButton::clicked, [this] {
            // The count after this call is reached only if runHandler() deals with the exception
            // and returns, which the test brings about by answering "continue".
            Dialogs::runHandler(&window, [] { throw std::runtime_error("Сбой линии"); });
            ++clicks;
        });
        save = static_cast<QPushButton *>(add(new QPushButton(QStringLiteral("Созранить")), "Button2"));
        QObject::connect(save, &QPushButton::clicked, [this] { log->saveWithDialog(&window); });
    }
    QWidget window;
    QPushButton *button, *disabled, *boxButton, *failing, *save;
    QLineEdit *edit;
    QComboBox *combo;
    RadioGroup *radio;
    SegmentDisplay *display;
    AdvLed *lamp;
    QLabel *hidden;
    LogPane *log;
    int clicks = 0;
};

// Carries out one command without pipes: execute() gives the answer lines and perhaps an action
// left for later, which runs here before the lines are returned. Tests that open a box use pipes
// instead, so that answers can be seen while the box is open.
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
    void endOfInputClosesTheWindow();
};

void TestControlChannel::answers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    // The command serves as the row's name as well, so a failure names the command at fault.
    auto row = [](const char *cmd, QStringList expected) {
        QTest::newRow(cmd) << QString::fromUtf8(cmd) << expected;
    };
    row("get Button5", {"Пуск"});
    row("get LEDNumber1", {"0000,00"});
    row("get AdvLed1", {"green disabled"});
    row("get RadioGroup1", {"литрам"});
    row("get ComboBox1", {"1"});
    row("get Form1", {"Окно"});
    row("enabled Button6", {"false"});
    row("enabled Button5", {"true"});
    // answers() never shows the window, yet Button5 is expected to be visible: what counts is
    // whether the control itself was hidden.
    row("visible Label10", {"false"});
    row("visible Button5", {"true"});
    row("set ComboBox1 13", {"ok"});
    // A radio item can be given by its text or by its index from 0. Both rows pick the second
    // item, and answers() checks for index 1; index 2 is refused further down.
    row("set RadioGroup1 сумам", {"ok"});
    row("set RadioGroup1 1", {"ok"});
    row("set Edit1 1.5x", {"ok"}); // a paste is not filtered
    row("log", {"0"});
    // A lone dot ends the listing, so an empty log still gives one line.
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
}

void TestControlChannel::answers()
{
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    Panel panel;
    // No descriptors: the commands reach the channel through execute() alone.
    ControlChannel channel(&panel.window, -1, -1);
    // Joins the state that commands could change; a new Panel gives "1", "" and 0, thus "10". An
    // error must leave it the same.
    const QString before = panel.combo->currentText() + panel.edit->text()
                           + QString::number(panel.radio->itemIndex());
    QCOMPARE(run(channel, command), expected);
    if (expected.value(0).startsWith(QStringLiteral("error:"))) {
        QCOMPARE(panel.combo->currentText() + panel.edit->text()
                     + QString::number(panel.radio->itemIndex()),
                 before);
        QCOMPARE(panel.clicks, 0);
    }
    // An "ok" doesn't prove the change, so the control is checked too: "13" is the third item,
    // index 2.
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
    // "\e" acts as Escape: the filter clears the "1,5" left from before, and only the 7 remains.
    QCOMPARE(run(channel, QStringLiteral("type Edit1 \\e7")), QStringList{"ok"});
    QCOMPARE(panel.edit->text(), QStringLiteral("7"));

    // Two calls make three lines, numbered from 0, so "log 1" lists from "b" to the end.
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
    // Binary mode keeps line ends from being translated, so the byte counts agree on both sides.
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
    // A failed peek and an empty pipe both give 0, which readLines() takes as nothing to read yet.
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
        return 0;
    // Asking for no more than is waiting keeps the read from blocking.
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
QStringList readLines(int fd, int count, int timeoutMs = 5000)
{
    // Bytes past the last line asked for stay here for the next call, even one from another test,
    // so a test should read every line it causes.
    static QByteArray pending;
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    // Past the deadline the lines so far are returned, and the caller's comparison fails instead
    // of hanging.
    while (lines.size() < count && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char buf[512];
        const qsizetype n = sys::read(fd, buf, sizeof buf);
        if (n > 0)
            pending.append(buf, n);
        qsizetype end;
        // Only whole lines are decoded, so a UTF-8 character split between two reads is joined
        // first.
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
    // The test writes commands to in[1] and reads answers from out[0]; the channel has the other
    // two ends.
    int in[2], out[2];
    QVERIFY(sys::pipe(in) == 0 && sys::pipe(out) == 0);
    sys::setNonBlocking(out[0]);
    {
        // The inner scope destroys the channel before its descriptors are closed.
        ControlChannel channel(&panel.window, in[0], out[1]);
        const QByteArray script = "click Button7\nget Button5\nanswer ok\n";
        QCOMPARE(sys::write(in[1], script.constData(), size_t(script.size())), script.size());
        // The click's answer, then the box it opened; commands still work while it is open.
        QCOMPARE(readLines(out[0], 4),
                 (QStringList{"ok", "box: Привет", "Пуск", "ok"}));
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
        // An error report refuses "ok" and stays open for "continue". The last answer is the path
        // for the save dialog.
        const QByteArray script = "click Button8\nanswer ok\nanswer continue\nclick Button2\nanswer "
                                  + path.toUtf8() + "\n";
        QCOMPARE(sys::write(in[1], script.constData(), size_t(script.size())), script.size());
        QCOMPARE(readLines(out[0], 7),
                 (QStringList{"ok", "error-report: Сбой линии.", "error: answer continue or end",
                              "ok", "ok", "save-dialog: Сохранить как...", "ok"}));
        QTRY_COMPARE(panel.clicks, 1); // "continue": the program goes on
        QTRY_VERIFY(QFile::exists(path));
    }
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Saving writes UTF-8 and ends each line, the last included, with CR LF.
    QCOMPARE(saved.readAll(), QByteArray("Прм: 02\r\nРежим-1 \"Idle\"\r\n"));
    for (int fd : {in[0], in[1], out[0], out[1]})
        sys::close(fd);
}

void TestControlChannel::endOfInputClosesTheWindow()
{
    Panel panel;
    // Without this the window would be invisible from the start and the final check would prove
    // nothing.
    panel.window.show();
    int in[2];
    QVERIFY(sys::pipe(in) == 0);
    ControlChannel channel(&panel.window, in[0], -1);
    // Closing the only write end gives the channel end of input.
    sys::close(in[1]);
    QTRY_VERIFY(!panel.window.isVisible());
    sys::close(in[0]);
}

QTEST_MAIN(TestControlChannel)
#include "tst_controlchannel.moc"
