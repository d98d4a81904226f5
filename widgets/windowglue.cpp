#include "widgets/windowglue.h"

#include "log/logpane.h"
#include "widgets/dialogs.h"

#include <QDir>

void saveLogWithDialog(const LogPane &log, QWidget *window)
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
    if (!log.saveTo(path, &error))
        Dialogs::message(window, error);
}
