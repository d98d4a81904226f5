#pragma once
// Key-press handlers for line edits, as the windows' fields expect them: each typed character is
// handed to the field's handler one at a time, by reference, and the handler lets it pass
// unchanged, replaces it with another character, or drops it (makes it empty).
//
// Only typed characters are filtered. Keys that type nothing (arrows, Home, Delete, Tab) and the
// Ctrl shortcuts (copy, paste, undo) reach the field as they are, so pasted text is not filtered.
// Esc and backspace are typed characters: the handler sees them as kEscape and kBackspace.

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QKeyEvent;
class QLineEdit;

class KeyFilter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QLineEdit *sender, QString &key)>;

    explicit KeyFilter(QObject *parent);
    // Runs the field's typed characters through the handler from now on.
    void attach(QLineEdit *field, Handler handler);

    static const QChar kBackspace; // 8
    static const QChar kEscape; // 27
    // A single decimal digit "0" to "9".
    static bool isDigit(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool filter(QLineEdit *field, const Handler &handler, QKeyEvent *event);
    QHash<QObject *, Handler> m_handlers;
};
