/*
 * Tries Qt's own translations folder before the one beside the program, and installs the first
 * Russian catalogue that loads.
 */
#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtTranslation(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    for (const QString &folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath), beside}) {
        if (translator->load(QStringLiteral("qtbase_ru"), folder))
            return QCoreApplication::installTranslator(translator);
    }
    // Neither folder had it: freed now, not at the application's end.
    delete translator;
    return false;
}
