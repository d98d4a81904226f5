#include "logpane.h"

#include "dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QSaveFile>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Draws the pane's (vertical) scroll bar in opaque one-colour rectangles.
//
// The raster painter hands every gradient fill, every translucent line and every image of more
// than about a hundred scan lines to the GUI thread pool and waits for it. The usual scroll bar
// is made of such fills and lines from top to bottom, so each repaint (one per block appended
// while the handle still changes) woke a handful of threads, which took about a third of the time
// of a program that is otherwise asleep; opaque rectangles are filled on this thread.
// The parts keep the style's places (so hit testing and painting agree) and its colours, only
// without the shading; the arrows are the style's own, which are small.
class LogBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar || bar->orientation != Qt::Vertical) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QColor window = bar->palette.color(QPalette::Window);
        const QColor groove = window.darker(104);
        const QColor face = window.lighter(104);
        const QColor pressedFace = window.darker(108);
        const QColor line = window.darker(127);
        // The handle stands out from the groove: it is what the eye looks for in a long log.
        const QColor handleFace = window.darker(135);
        const QColor pressedHandle = window.darker(155);
        const QColor handleLine = window.darker(175);
        auto part = [&](SubControl sc) {
            return proxy()->subControlRect(control, bar, sc, widget);
        };
        auto pressed = [&](SubControl sc) {
            return (bar->activeSubControls & sc) && (bar->state & State_Sunken);
        };
        // The line along the edge towards the pane, and one across a part at its top or bottom.
        auto edge = [&](const QRect &r) {
            painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), line);
        };
        auto across = [&](const QRect &r, bool atTop) {
            painter->fillRect(QRect(r.left(), atTop ? r.top() : r.bottom(), r.width(), 1), line);
        };

        painter->fillRect(bar->rect, groove);
        edge(bar->rect);

        const QRect handle = part(SC_ScrollBarSlider);
        if (bar->minimum != bar->maximum && handle.isValid()) {
            // The handle's outline lies just outside its place, over the groove.
            painter->fillRect(handle.adjusted(0, -1, 0, 1), handleLine);
            painter->fillRect(handle.adjusted(1, 0, 0, 0),
                              pressed(SC_ScrollBarSlider) ? pressedHandle : handleFace);
        }

        // The arrow buttons at the ends.
        struct Button
        {
            SubControl sc;
            PrimitiveElement arrow;
            bool atTop;
        };
        const Button buttons[] = {
            {SC_ScrollBarSubLine, PE_IndicatorArrowUp, true},
            {SC_ScrollBarAddLine, PE_IndicatorArrowDown, false},
        };
        for (const Button &button : buttons) {
            const QRect r = part(button.sc);
            if (!r.isValid())
                continue;
            painter->fillRect(r, pressed(button.sc) ? pressedFace : face);
            edge(r);
            across(r, !button.atTop); // the seam towards the groove
            QStyleOption arrow = *bar;
            // Where the style puts its arrow: the upper one a pixel higher.
            arrow.rect = r.translated(0, button.atTop ? -1 : 0);
            proxy()->drawPrimitive(button.arrow, &arrow, painter, widget);
        }
    }

    // One for all panes, over the style the application runs with when that is the style whose
    // look this one keeps (Qt's own on this platform); none under another style, whose bars are
    // left as it draws them. It lives as long as the application.
    static QStyle *instance()
    {
        const QString base = QApplication::style()->name();
        if (base.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            return nullptr;
        static QPointer<LogBarStyle> style;
        if (!style) {
            style = new LogBarStyle(base);
            style->setParent(QApplication::instance());
        }
        return style;
    }
};

// The pane's vertical scroll bar, drawn again only when it would look different.
//
// Every appended block changes the bar's range, and the bar's value when the view follows the
// end, and a plain QScrollBar repaints itself in full for each such change. Once the log holds a
// few hundred lines the handle is at its smallest and moves by a pixel only every so many blocks,
// so nearly all those repaints would draw the same picture again. A change that leaves the
// picture as it was last drawn (handle, arrows, state) is therefore not repainted. Updates for any
// other reason (hover, press, resize, style) are Qt's own and pass unchanged.
class LogScrollBar : public QScrollBar
{
public:
    explicit LogScrollBar(QWidget *parent)
        : QScrollBar(Qt::Vertical, parent)
    {
        if (QStyle *flat = LogBarStyle::instance())
            setStyle(flat);
    }

protected:
    void sliderChange(SliderChange) override
    {
        // Decided once the change is complete: a new range comes before the value that follows
        // it to the end, and the bar in between (handle one step short of the end) would look
        // different from both.
        if (m_checkQueued)
            return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkQueued = false;
                if (look() != m_drawn)
                    update();
            },
            Qt::QueuedConnection);
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_drawn = look();
        QScrollBar::paintEvent(event);
    }

private:
    // Everything the style draws from: the bar's own rectangle, where the handle is, whether the
    // arrows are at their ends (the style greys them out there), and the state flags.
    struct Look
    {
        QRect bar;
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        int state = 0;
        int activeSubControls = 0;
        bool operator==(const Look &) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {option.rect,
                style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                option.sliderPosition <= option.minimum,
                option.sliderPosition >= option.maximum,
                option.minimum == option.maximum,
                int(option.state),
                int(option.activeSubControls)};
    }

    std::optional<Look> m_drawn; // nothing drawn yet: the first change repaints
    bool m_checkQueued = false;
};

} // namespace

LogPane::LogPane(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // The replacement bar must drive the view as the original did: paging by a click beside the
    // handle moves by whole visible lines in a plain-text view, which the view does in a slot of
    // its own that it connected to the original bar.
    auto *bar = new LogScrollBar(this);
    setVerticalScrollBar(bar);
    connect(bar, SIGNAL(actionTriggered(int)), this,
            SLOT(_q_verticalScrollbarActionTriggered(int)));

    // Hex bytes line up in a fixed-pitch face. Long frame lines wrap between bytes rather than
    // hiding behind a horizontal scroll bar; the vertical one appears once the log outgrows the
    // pane.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The program appends thousands of blocks an hour; an undo step would take them back out of
    // the log, and the undo history would grow with the log.
    setUndoRedoEnabled(false);
}

void LogPane::appendLines(const std::string &lines)
{
    appendText(QString::fromStdString(lines));
    if (m_journal.isOpen()) {
        const QString failure = m_journal.append(lines);
        if (!failure.isEmpty() && onJournalFailure)
            onJournalFailure(failure);
    }
}

void LogPane::appendText(const QString &lines)
{
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();

    QTextDocument *doc = document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    // The first line this call adds: the one after the last, or the first of an empty pane.
    const int firstNew = doc->isEmpty() ? 0 : doc->blockCount();
    {
        // For every block it gains, the plain-text layout asks for the whole visible text to be
        // drawn again, although only the new lines at the end have changed. A program polling
        // every few hundred milliseconds would redraw (and re-shape) the full pane each time;
        // held back here, and only what changed is redrawn below.
        const QSignalBlocker quiet(layout);

        // A cursor of our own at the end of the document: the user's cursor and selection stay
        // where they are. Every call starts a new line, as a log block always does. Moving it
        // inside the edit block spares the cursor a layout of the last line just to learn its x.
        QTextCursor end(doc);
        end.beginEditBlock();
        end.movePosition(QTextCursor::End);
        if (!doc->isEmpty())
            end.insertBlock();
        end.insertText(lines);
        end.endEditBlock();
    }
    // What the held-back signals would have told the view: the text grew (scroll bar range)...
    emit layout->documentSizeChanged(layout->documentSize());
    if (atEnd)
        bar->setValue(bar->maximum());
    // ...and everything from the first new line down may look different. Scrolling has already
    // moved the lines above it, so this is just the strip that came into view; with the view
    // further up, the new lines lie below it and nothing is drawn.
    const QTextBlock first = doc->findBlockByNumber(firstNew);
    const int top = qMax(0, int(blockBoundingGeometry(first).translated(contentOffset()).top()));
    if (top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

int LogPane::lineCount() const
{
    const QTextDocument *doc = document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

QStringList LogPane::lines(int from) const
{
    QStringList result;
    const int count = lineCount();
    from = qMax(0, from);
    if (from >= count)
        return result;
    result.reserve(count - from);
    for (QTextBlock block = document()->findBlockByNumber(from); block.isValid();
         block = block.next())
        result.append(block.text());
    return result;
}

QByteArray LogPane::fileContents() const
{
    QByteArray contents;
    if (lineCount() == 0)
        return contents;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A line break the user typed with Shift+Enter is a line separator inside the block;
        // in the file it is a line end like any other.
        QString line = block.text();
        line.replace(QChar::LineSeparator, QLatin1String("\r\n"));
        contents += line.toUtf8();
        contents += "\r\n";
    }
    return contents;
}

bool LogPane::saveTo(const QString &path, QString *error) const
{
    const QByteArray contents = fileContents();
    auto fail = [&](const QString &reason) {
        if (error)
            *error = tr("Не удалось сохранить файл \"%1\": %2")
                         .arg(QDir::toNativeSeparators(path), reason);
        return false;
    };

    // A device or a pipe cannot be replaced by renaming a file onto it (and must not be), and
    // holds no contents to protect: write to it directly.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        QFile device;
#ifdef Q_OS_UNIX
        // Opening a pipe for writing waits until someone reads it, and nobody may: opened without
        // waiting, a pipe without a reader fails like any file that cannot be written. Writing
        // then waits for the reader as usual.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!device.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                         QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return fail(device.errorString());
        }
#else
        device.setFileName(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return fail(device.errorString());
#endif
        if (device.write(contents) != contents.size())
            return fail(device.errorString());
        device.close();
        return true;
    }

    // A regular file is written beside the target and renamed over it once complete, so a full
    // disk or a failing write leaves the previous file as it was. Where no file can be made beside
    // it (a folder the user may not write, holding a file the user may), it is written in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // A short text only fills Qt's write buffer, and commit() does not notice when flushing it
    // fails: flush here, so a failing write cancels instead of committing a truncated file.
    if (file.write(contents) != contents.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

void LogPane::saveWithDialog(QWidget *window) const
{
    // The dialog starts in the root of the system drive on Windows, where the bench's users have
    // always found it; elsewhere in the home folder.
#ifdef Q_OS_WIN
    const QString folder = QStringLiteral("C:\\");
#else
    const QString folder = QDir::homePath();
#endif
    const QString path = Dialogs::saveFileName(window, QStringLiteral("Сохранить как..."),
                                               QStringLiteral("Текстовый файл (*.txt)"), folder);
    if (path.isEmpty())
        return;
    QString error;
    if (!saveTo(path, &error))
        Dialogs::message(window, error);
}
