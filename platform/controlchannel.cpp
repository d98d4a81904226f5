/*
 * Runs a line-based text protocol over two descriptors that drives a window's widgets. Bytes from
 * the reader collect in a buffer; each complete line is executed, its reply is written, and only
 * then does any follow-up action run, because a click or close may not return until a modal box is
 * answered. Boxes announce themselves through the observer set on Dialogs, which also queues
 * another pass over the buffer, so a waiting answer is handled inside the box's own loop. When
 * input ends, open boxes and then the window are closed.
 */
#include "controlchannel.h"

#include "advled.h"
#include "error.h"
#include "inputreader.h"
#include "logpane.h"
#include "radiogroup.h"
#include "raisedlabel.h"
#include "segmentdisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

QString errorLine(const QString &reason)
{
    return QStringLiteral("error: ") + reason;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// "\e" Esc, "\b" backspace, "\\" backslash; anything else as typed.
QString unescape(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash before another character is dropped and that character is consumed with it,
        // so "\x" gives x and "\\e" gives a literal \e, not Esc. A backslash at the very end has
        // nothing to escape and stays.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar c = text[++i];
            if (c == u'e')
                out += QChar(27);
            else if (c == u'b')
                out += QChar(8);
            else
                out += c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Sends a press and a release straight to the widget, whether or not it has the focus. For 'a' the
// key code is that of 'A' while the event text stays 'a'; a character outside ASCII keeps
// Key_unknown and is carried by its text alone. No modifier is reported, even for capitals.
void typeCharacter(QWidget *target, QChar c)
{
    int key = Qt::Key_unknown;
    if (c == QChar(27))
        key = Qt::Key_Escape;
    else if (c == QChar(8))
        key = Qt::Key_Backspace;
    else if (c.unicode() < 128 && c.isPrint())
        key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

// The window becomes the Qt parent, so the channel is deleted along with it.
ControlChannel::ControlChannel(QWidget *window, int inputFd, int outputFd)
    : QObject(window), m_window(window), m_inputFd(inputFd), m_outputFd(outputFd)
{
    m_reader = new InputReader(inputFd, this);
    connect(m_reader, &InputReader::received, this, &ControlChannel::onReceived);
    connect(m_reader, &InputReader::ended, this, &ControlChannel::onEnded);

    // The observer captures this object, so it must be removed before the object goes; the
    // destructor does that.
    Dialogs::setObserver([this](const DialogRequest &request) { announce(request); });
}

ControlChannel::~ControlChannel()
{
    Dialogs::setObserver({});
}

// Joins the lines into one buffer, each ended by a newline, so a reply of several lines goes out
// through a single writeAll call.
void ControlChannel::emitLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines) {
        out += line.toUtf8();
        out += '\n';
    }
    // False when nobody is listening any more: nothing to do about that.
    InputReader::writeAll(m_outputFd, out);
}

void ControlChannel::onEnded()
{
    // The script is gone: close any open box, then the window through its normal close path.
    QTimer::singleShot(0, this, [this] {
        // Boxes can be nested, so the loop closes whichever is active until none is left. A box
        // that refuses to close ends the loop, which would otherwise spin on it forever.
        while (QWidget *box = QApplication::activeModalWidget()) {
            if (!box->close())
                break;
        }
        if (m_window)
            m_window->close();
    });
}

void ControlChannel::onReceived(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    processBuffered();
}

// Executes every complete line in the buffer; a partial line stays until its newline arrives. It
// can be entered again from a box's event loop while an outer call is still inside an action.
void ControlChannel::processBuffered()
{
    // A command may open a box and wait inside it; the lines after it are taken from the same
    // buffer by the waiting loop, so the order of lines is kept.
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            break;
        QByteArray line = m_buffer.left(end);
        // The line leaves the buffer before it is executed, so a nested call starts at the next
        // line instead of running this one twice. No position is kept across the call, so the
        // outer loop continues correctly with whatever is left.
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Trimming serves this test only: blank lines get no reply, while spaces at the end of a
        // real command remain part of its value.
        if (line.trimmed().isEmpty())
            continue;
        const Result result = execute(QString::fromUtf8(line));
        emitLines(result.lines);
        // Runs after the reply is out. For a click that opens a box, the script reads "ok" first
        // and the box's announcement second.
        if (result.then)
            result.then();
    }
}

void ControlChannel::announce(const DialogRequest &request)
{
    switch (request.kind) {
    case DialogRequest::ErrorReport:
        emitLines({QStringLiteral("error-report: ") + Dialogs::withFullStop(request.text)});
        break;
    case DialogRequest::SaveFile:
        emitLines({QStringLiteral("save-dialog: ") + request.text});
        break;
    default:
        emitLines({QStringLiteral("box: ") + request.text});
        break;
    }
    // The box's own message loop takes over now; commands already read and waiting behind the
    // one that opened it (an "answer" among them) are handled from inside that loop.
    QTimer::singleShot(0, this, &ControlChannel::processBuffered);
}

// Answers the active modal widget. For a file dialog the word is the whole rest of the command, so
// a path with spaces stays in one piece; for a message box it must equal a button's object name.
// With no modal widget both casts give null and the error says that no box is open.
ControlChannel::Result ControlChannel::answer(const QString &word)
{
    QWidget *box = QApplication::activeModalWidget();
    if (auto *dialog = qobject_cast<QFileDialog *>(box)) {
        // A path saves there; nothing cancels.
        return {{QStringLiteral("ok")}, [dialog = QPointer<QFileDialog>(dialog), word] {
                    if (!dialog)
                        return;
                    if (word.isEmpty()) {
                        dialog->reject();
                    } else {
                        dialog->selectFile(word);
                        // accept() is protected in QFileDialog, so it is invoked by name through
                        // the meta-object.
                        QMetaObject::invokeMethod(dialog, "accept");
                    }
                }};
    }
    auto *messageBox = qobject_cast<QMessageBox *>(box);
    if (!messageBox)
        return errorLine(QStringLiteral("no box is open"));
    const QList<QAbstractButton *> buttons = messageBox->buttons();
    QStringList words;
    for (QAbstractButton *b : buttons) {
        if (b->objectName() == word)
            return {{QStringLiteral("ok")}, [b = QPointer<QAbstractButton>(b)] {
                        if (b)
                            b->click();
                    }};
        words << b->objectName();
    }
    // Lists the accepted words: buttons named a and b give "error: answer a or b".
    return errorLine(QStringLiteral("answer ") + words.join(QStringLiteral(" or ")));
}

QWidget *ControlChannel::control(const QString &name) const
{
    if (!m_window || name.isEmpty())
        return nullptr;
    // findChild searches descendants only, so the window itself has to be compared separately.
    if (m_window->objectName() == name)
        return m_window;
    return m_window->findChild<QWidget *>(name);
}

ControlChannel::Result ControlChannel::execute(const QString &line)
{
    // Splits at the first two spaces only: "set X a b" gives verb set, name X and value "a b". A
    // space after the name counts as a value even when nothing follows, so "set X " clears an edit
    // field, whereas "get X " is a usage error.
    const qsizetype sp1 = line.indexOf(u' ');
    const QString verb = sp1 < 0 ? line : line.left(sp1);
    const QString rest = sp1 < 0 ? QString() : line.mid(sp1 + 1);
    const qsizetype sp2 = rest.indexOf(u' ');
    const QString name = sp2 < 0 ? rest : rest.left(sp2);
    const QString value = sp2 < 0 ? QString() : rest.mid(sp2 + 1);
    const bool hasValue = sp2 >= 0;

    if (verb == QStringLiteral("quit")) {
        return {{QStringLiteral("ok")}, [w = m_window] {
                    if (w)
                        w->close();
                }};
    }
    if (verb == QStringLiteral("answer"))
        return answer(rest);
    if (verb == QStringLiteral("log")) {
        auto *pane = qobject_cast<LogPane *>(control(QStringLiteral("Memo1")));
        if (!pane)
            return {errorLine(QStringLiteral("no log pane"))};
        // Without a number the reply is the line count. With one, the lines from that zero-based
        // index follow, closed by a single "." so the script knows where they end; an index past
        // the end gives just the ".".
        if (rest.isEmpty())
            return {QString::number(pane->lineCount())};
        bool ok = false;
        const int from = rest.toInt(&ok);
        if (!ok || from < 0)
            return {errorLine(QStringLiteral("bad line number: ") + rest)};
        QStringList out = pane->lines(from);
        out << QStringLiteral(".");
        return out;
    }

    static const QStringList verbs = {QStringLiteral("click"), QStringLiteral("type"),
                                      QStringLiteral("set"),   QStringLiteral("get"),
                                      QStringLiteral("enabled"), QStringLiteral("visible")};
    if (!verbs.contains(verb))
        return {errorLine(QStringLiteral("unknown command: ") + verb)};
    const bool needsValue = verb == QStringLiteral("type") || verb == QStringLiteral("set");
    if (name.isEmpty() || (needsValue && !hasValue) || (!needsValue && hasValue))
        return {errorLine(QStringLiteral("usage: ") + verb + QStringLiteral(" NAME")
                          + (needsValue ? QStringLiteral(" TEXT") : QString()))};
    QWidget *w = control(name);
    if (!w)
        return {errorLine(QStringLiteral("no such control: ") + name)};

    if (verb == QStringLiteral("enabled"))
        return {boolText(w->isEnabled())};
    // isVisibleTo ignores whether the window itself is shown, so a control's answer depends only
    // on the hiding done below the window.
    if (verb == QStringLiteral("visible"))
        return {boolText(w == m_window ? w->isVisible() : w->isVisibleTo(m_window))};

    // The first matching cast decides, so a test for a derived class has to stay ahead of the one
    // for its base. The window title comes last, as a fallback.
    if (verb == QStringLiteral("get")) {
        if (auto *d = qobject_cast<SegmentDisplay *>(w))
            return {d->caption()};
        if (auto *l = qobject_cast<AdvLed *>(w))
            return {l->describe()};
        if (auto *r = qobject_cast<RadioGroup *>(w))
            return {r->items().value(r->itemIndex())};
        if (auto *g = qobject_cast<QGroupBox *>(w))
            return {g->title()};
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            return {b->text()};
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return {e->text()};
        if (auto *c = qobject_cast<QComboBox *>(w))
            return {c->currentText()};
        if (auto *l = qobject_cast<QLabel *>(w))
            return {l->text()};
        if (auto *r = qobject_cast<RaisedLabel *>(w))
            return {r->text()};
        if (auto *p = qobject_cast<LogPane *>(w))
            return {QString::number(p->lineCount())};
        if (w == m_window)
            return {w->windowTitle()};
        return {errorLine(name + QStringLiteral(" has no text"))};
    }

    // The queries above also work on disabled controls; click, type and set stop here.
    if (!w->isEnabled())
        return {errorLine(QStringLiteral("disabled"))};

    if (verb == QStringLiteral("click")) {
        auto *b = qobject_cast<QAbstractButton *>(w);
        if (!b)
            return {errorLine(name + QStringLiteral(" is not a button"))};
        if (!b->isVisibleTo(m_window))
            return {errorLine(QStringLiteral("hidden"))};
        return {{QStringLiteral("ok")}, [b = QPointer<QAbstractButton>(b)] {
                    if (b)
                        b->click();
                }};
    }
    if (verb == QStringLiteral("type")) {
        auto *e = qobject_cast<QLineEdit *>(w);
        if (!e)
            return {errorLine(name + QStringLiteral(" is not an edit field"))};
        for (QChar c : unescape(value))
            typeCharacter(e, c);
        return {QStringLiteral("ok")};
    }
    // set
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        // Replaces the text in one step, without the key events that "type" sends.
        e->setText(value);
        return {QStringLiteral("ok")};
    }
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        const int index = c->findText(value, Qt::MatchExactly);
        if (index < 0)
            return {errorLine(QStringLiteral("no such item: ") + value)};
        c->setCurrentIndex(index);
        return {QStringLiteral("ok")};
    }
    if (auto *r = qobject_cast<RadioGroup *>(w)) {
        // Item text wins over index: with items "1", "2", "3", the value "2" selects index 1,
        // while "0" matches no text and is taken as index 0.
        int index = r->items().indexOf(value);
        if (index < 0) {
            bool ok = false;
            index = value.toInt(&ok);
            if (!ok || index < 0 || index >= r->items().size())
                return {errorLine(QStringLiteral("no such item: ") + value)};
        }
        r->setItemIndex(index);
        return {QStringLiteral("ok")};
    }
    return {errorLine(name + QStringLiteral(" cannot be set"))};
}
