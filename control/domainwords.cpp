/*
 * Turns the words of a script's line into numbers and port or dispenser actions, and the window's
 * state back into text. Parsers come in pairs: one answers nothing for a bad text, the other wraps
 * it and throws Usage. Questions about dispensers go through the window's own verbs, whose
 * failures come back as Refused, so no dispenser state is kept here. A caller that moves the panel
 * with selectFor() keeps its answer and hands it to selectBack() if the verb is then refused.
 */
#include "control/domainwords.h"

#include "link/exchangelog.h"
#include "link/numbertext.h"
#include "log/logpane.h"
#include "widgets/advled.h"
#include "widgets/radiogroup.h"
#include "widgets/raisedlabel.h"
#include "widgets/segmentdisplay.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QPointer>
#include <QWidget>

namespace domainwords {

QString pointHundredths(std::int64_t value)
{
    const bool negative = value < 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart and
    // negating it signed would overflow.
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    // The sign is written apart from the digits: -5 has the whole part 0, which alone would lose
    // it, and comes out as "-0.05".
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + u'.'
        + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

std::optional<std::int64_t> hundredthsFromText(const QString &text)
{
    // Ten whole digits at most keep the result far inside 64 bits: the largest is 999999999999
    // hundredths. A point with nothing after it is accepted.
    static const QRegularExpression number(QStringLiteral("^(\\d{1,10})(?:[.,](\\d{0,2}))?$"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Padded on the right, since a single decimal counts tenths: "2.5" gives "50", so 2 * 100 + 50
    // = 250. Absent decimals become "00".
    const QString decimals = m.captured(2).leftJustified(2, u'0');
    return m.captured(1).toLongLong() * 100 + decimals.toLongLong();
}

std::int64_t hundredthsArgument(const QString &text, const QString &what)
{
    if (std::optional<std::int64_t> value = hundredthsFromText(text))
        return *value;
    throw Usage(what + QStringLiteral(" is no number with at most two decimals: ") + text.left(40));
}

std::optional<int> wholeFromText(const QString &text)
{
    // Nine digits reach 999999999, which fits an int, so toInt() cannot overflow. Leading zeros
    // are allowed: "007" is 7.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

int wholeArgument(const QString &text, const QString &what, int lowest, int highest)
{
    const std::optional<int> value = wholeFromText(text);
    // Both bounds are inclusive. A malformed text and a number out of range get the same message,
    // with the text cut to 40 characters.
    if (!value || *value < lowest || *value > highest)
        throw Usage(what + QStringLiteral(" must be %1 to %2: ").arg(lowest).arg(highest)
                    + text.left(40));
    return *value;
}

std::optional<std::int64_t> captionHundredths(const QString &caption, const std::string &separator)
{
    // The parser reports a bad text by throwing; here that is an ordinary outcome and becomes an
    // empty answer.
    try {
        return wire::decimalTextToHundredths(caption.toStdString(), separator);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString fieldText(std::int64_t hundredths, const std::string &separator)
{
    // pointHundredths() writes exactly one point, so the replacement touches nothing but the
    // separator.
    QString text = pointHundredths(hundredths);
    return text.replace(u'.', QString::fromStdString(separator));
}

Words splitWords(const QString &rest)
{
    Words out;
    out.words = rest.split(u' ', Qt::SkipEmptyParts);
    const qsizetype n = out.words.size();
    // Only the last two words are looked at: "up 2 address 5" leaves "up", "2" and address 5. The
    // range starts at 1, so 0 can stand for no address named; "address 14" throws Usage instead of
    // staying among the words.
    if (n >= 2 && out.words[n - 2] == QStringLiteral("address")) {
        out.address = wholeArgument(out.words[n - 1], QStringLiteral("the address"), 1, 13);
        out.words.resize(n - 2);
    }
    return out;
}

QString stateText(int state)
{
    // The name is dereferenced unchecked, so stateName() must never answer null; for an empty name
    // the number stands alone.
    const char *name = wire::stateName(state);
    return QString::number(state) + (*name ? u' ' + QString::fromUtf8(name) : QString());
}

int stateCode(const QString &name)
{
    // Searches stateName() backwards by trying the codes 0 to 9 in turn; the first match wins.
    for (int state = 0; state <= 9; ++state) {
        if (name == QString::fromUtf8(wire::stateName(state)))
            return state;
    }
    return -1;
}

namespace {
QString addressWord(int address)
{
    // Two digits with a leading zero, as the lines of "dispensers" begin: 2 becomes "02".
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

// The window's answer to one of its own verbs, its refusal as ours.
QStringList ask(ScriptCommands &window, const QString &verb, const QString &rest)
{
    try {
        if (std::optional<QStringList> lines = window.scriptCommand(verb, rest))
            return *lines;
    } catch (const std::exception &e) {
        throw Refused(QString::fromUtf8(e.what()));
    }
    // Reached when the window answers nothing for the verb. It stands outside the try, or the
    // handler above would catch it and put "refused: " in front twice.
    throw Refused(QStringLiteral("the window has no ") + verb);
}
} // namespace

QString stateOf(ScriptCommands &window, int address)
{
    // For address 0 the window's "select" without an argument tells which dispenser is on the
    // panel.
    const QString wanted =
        addressWord(address ? address : ask(window, QStringLiteral("select"), {}).value(0).toInt());
    for (const QString &line : ask(window, QStringLiteral("dispensers"), {})) {
        // "02 Calling", "05 Idle silent"
        if (!line.startsWith(wanted + u' '))
            continue;
        // For "05 Idle silent" the text after "05 " is "Idle silent"; chopping the 7 characters of
        // " silent" leaves "Idle", which stateCode() can look up.
        QString name = line.mid(wanted.size() + 1);
        if (name.endsWith(QStringLiteral(" silent")))
            name.chop(7);
        return stateText(stateCode(name));
    }
    throw Refused(QStringLiteral("no dispenser at address ") + QString::number(address));
}

int selectFor(ScriptCommands &window, int address)
{
    // Read before anything is changed, since this is the address selectBack() needs. A dispenser
    // already on the panel is not selected again.
    const int shown = ask(window, QStringLiteral("select"), {}).value(0).toInt();
    if (address != 0 && address != shown)
        ask(window, QStringLiteral("select"), QString::number(address));
    return shown;
}

void selectBack(ScriptCommands &window, int previous)
{
    // Nothing may escape from here: the caller is already reporting a refusal, and a second
    // exception would hide its reason.
    try {
        selectFor(window, previous);
    } catch (const std::exception &) {
        // The one shown before has gone meanwhile: the one shown now stays.
    }
}

namespace {
QString kindOf(QWidget *w, QWidget *window)
{
    // The first match wins, so a derived class must be tested before its base: radio buttons and
    // check boxes are also QAbstractButtons, and a QLabel is also a QFrame.
    if (w == window)
        return QStringLiteral("window");
    if (qobject_cast<SegmentDisplay *>(w))
        return QStringLiteral("display");
    if (qobject_cast<AdvLed *>(w))
        return QStringLiteral("lamp");
    if (qobject_cast<RadioGroup *>(w))
        return QStringLiteral("radio-group");
    if (qobject_cast<QGroupBox *>(w))
        return QStringLiteral("group");
    if (qobject_cast<QRadioButton *>(w))
        return QStringLiteral("radio");
    if (qobject_cast<QCheckBox *>(w))
        return QStringLiteral("check");
    if (qobject_cast<QAbstractButton *>(w))
        return QStringLiteral("button");
    if (qobject_cast<QLineEdit *>(w))
        return QStringLiteral("field");
    if (qobject_cast<QComboBox *>(w))
        return QStringLiteral("list");
    if (qobject_cast<LogPane *>(w))
        return QStringLiteral("log");
    if (qobject_cast<QMenuBar *>(w))
        return QStringLiteral("menu-bar");
    if (qobject_cast<QLabel *>(w) || qobject_cast<RaisedLabel *>(w))
        return QStringLiteral("label");
    if (qobject_cast<QFrame *>(w))
        return QStringLiteral("frame");
    return QStringLiteral("widget");
}

// The caption as "get" reads it; nothing for a control without one.
QString captionOf(QWidget *w, QWidget *window)
{
    if (auto *d = qobject_cast<SegmentDisplay *>(w))
        return d->caption();
    if (auto *l = qobject_cast<AdvLed *>(w))
        return l->describe();
    // value() gives an empty text for an index outside the list, so a group without a valid choice
    // has no caption.
    if (auto *r = qobject_cast<RadioGroup *>(w))
        return r->items().value(r->itemIndex());
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *r = qobject_cast<RaisedLabel *>(w))
        return r->text();
    // A log answers its number of lines, not its text.
    if (auto *p = qobject_cast<LogPane *>(w))
        return QString::number(p->lineCount());
    if (w == window)
        return w->windowTitle();
    return {};
}
} // namespace

QStringList controlsList(QWidget *window)
{
    QStringList out;
    // findChildren() lists descendants only, so the window itself is put in front.
    QList<QWidget *> all{window};
    all += window->findChildren<QWidget *>();
    QStringList seen;
    for (QWidget *w : all) {
        const QString name = w->objectName();
        // A name given twice reaches the first one found, as the widget verbs find it.
        if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")) || seen.contains(name))
            continue;
        seen << name;
        QString caption = captionOf(w, window);
        // A line break in a caption is written as a backslash and an n, so that each control keeps
        // to one line.
        caption.replace(u'\n', QStringLiteral("\\n"));
        out << name + u' ' + kindOf(w, window) + (caption.isEmpty() ? QString() : u' ' + caption);
    }
    out << QStringLiteral(".");
    return out;
}

QStringList portVerb(ScriptCommands &window, QObject *context, const QString &rest,
                     const std::function<void()> &pressOpenButton)
{
    const bool open = window.portOpen();
    if (rest.isEmpty())
        return {open ? QStringLiteral("open") : QStringLiteral("closed")};
    if (rest != QStringLiteral("open") && rest != QStringLiteral("close"))
        throw Usage(QStringLiteral("usage: port [open|close]"));
    const bool wanted = rest == QStringLiteral("open");
    // One callback serves both words, so pressing the button in the state already wanted would do
    // the opposite.
    if (open == wanted)
        throw Refused(wanted ? QStringLiteral("the port is already open")
                             : QStringLiteral("the port is already closed"));
    // Pressed once "ok" is out, as a click is; the lines after it wait for an opening to end.
    window.afterAnswer = [context = QPointer<QObject>(context), pressOpenButton] {
        // The press runs after this call has returned: the callback is held by copy, and the
        // guarded pointer turns null if the context is destroyed first, in which case nothing is
        // pressed.
        if (context)
            pressOpenButton();
    };
    // Says only that the word was accepted; the press comes later and cannot change this answer.
    return {QStringLiteral("ok")};
}

VerbHelp portHelp()
{
    return {QStringLiteral("port"), QStringLiteral("[open|close]"),
            QStringLiteral("ok, then opens or closes the port as the open button does (wait port "
                           "open waits for it); alone, answers open or closed")};
}

VerbHelp controlsHelp()
{
    return {QStringLiteral("controls"), QString(),
            QStringLiteral("every control the widget verbs reach by name, a line each, "
                           "\"NAME KIND CAPTION\", then \".\"")};
}

} // namespace domainwords
