#pragma once
// Qt's own texts (the save dialog, the edit fields' context menus, the buttons of boxes) in the
// windows' language, Russian, whatever the system's locale: a window that speaks one language
// should not have dialogs that speak another.

class QCoreApplication;

// Installs Qt's Russian translation when it is installed on the system (on Debian, the package
// qt6-translations-l10n; on Windows, beside the program). Returns whether it was found.
bool installQtTranslation(QCoreApplication &app);
