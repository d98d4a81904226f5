/*
 * Turns events into single lines and emits them from one shared object while something is
 * connected.
 */
#include "widgets/benchevents.h"

BenchEvents &BenchEvents::instance()
{
    static BenchEvents events;
    return events;
}

QString BenchEvents::line(const QString &kind, const QString &text)
{
    QString one = text;
    // The pair is replaced first; otherwise its line feed would go alone and leave the carriage
    // return behind.
    one.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"))
        .replace(u'\n', QStringLiteral("\\n"));
    return QStringLiteral("! ") + kind + (one.isEmpty() ? QString() : u' ' + one);
}

void BenchEvents::post(const QString &kind, const QString &text)
{
    BenchEvents &events = instance();
    if (events.receivers(SIGNAL(posted(QString))) == 0)
        return;
    emit events.posted(line(kind, text));
}
