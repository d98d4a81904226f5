#include "logpane.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

LogPane::LogPane(QWidget *parent) : QPlainTextEdit(parent)
{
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
}

void LogPane::appendText(const QString &lines)
{
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();

    // A cursor of our own at the end of the document: the user's cursor and selection stay
    // where they are. Every call starts a new line, as a log block always does.
    QTextDocument *doc = document();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    if (!doc->isEmpty())
        end.insertBlock();
    end.insertText(lines);
    end.endEditBlock();

    if (atEnd)
        bar->setValue(bar->maximum());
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
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return fail(device.errorString());
        if (device.write(contents) != contents.size())
            return fail(device.errorString());
        device.close();
        return true;
    }

    // A regular file is written beside the target and renamed over it once complete, so a full
    // disk or a failing write leaves the previous file as it was.
    QSaveFile file(path);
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
