#pragma once
// The exchange log pane: a plain-text pane that the program only appends to, and that the user
// may also type into, clear and save.

#include "interfaces.h"

#include <QPlainTextEdit>
#include <QStringList>

class LogPane : public QPlainTextEdit, public wire::LogSink
{
    Q_OBJECT
public:
    explicit LogPane(QWidget *parent = nullptr);

    // Appends lines at the end ('\n' separates them), whatever the cursor and selection are, and
    // keeps the view at the end when it was there. Stays cheap however much the pane holds.
    void appendLines(const std::string &lines) override;
    void appendText(const QString &lines);

    int lineCount() const; // 0 for an empty pane
    QStringList lines(int from = 0) const; // the lines from index `from` on

    // The file contents: every line followed by CR LF, UTF-8 without byte-order mark; empty for
    // an empty pane.
    QByteArray fileContents() const;
    // Writes fileContents() to the path atomically (an existing file is replaced only when the
    // whole text has been written). On failure returns false and sets *error to a message that
    // names the file and the reason.
    bool saveTo(const QString &path, QString *error) const;
    // The save button of both windows: the dialog titled "Сохранить как..." with the one text-file
    // filter, starting in the user's home folder; nothing on cancel; a failure is reported in a
    // message box that names the file and the reason, and the pane keeps its text.
    void saveWithDialog(QWidget *window) const;
};
