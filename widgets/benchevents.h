#pragma once
// What happens in a program that a script may want to hear of without asking: a dispenser's
// state, a box opened or closed, the port opened, closed, lost or opened again, a fault that
// fired, the journal that failed. Whoever sees it posts it here with its kind and a text; every
// control channel with its events on writes it as one line "! KIND TEXT".
//
// Posting costs nothing when nobody listens. A text of several lines is written with its line
// breaks as "\n", so that an event stays one line.

#include <QObject>
#include <QString>

class BenchEvents : public QObject
{
    Q_OBJECT
public:
    // The program's one instance.
    static BenchEvents &instance();
    // Posts an event: kind is one word ("state", "box-opened", "capture-failed", …); text may be
    // empty.
    static void post(const QString &kind, const QString &text);
    // The line as a channel writes it: "! KIND TEXT".
    static QString line(const QString &kind, const QString &text);

signals:
    void posted(const QString &line);
};
