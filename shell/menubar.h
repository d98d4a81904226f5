#pragma once
// The menu bar both windows carry above their client area: "Файл" (save and clear the log, exit:
// the window's own buttons), "Линия" (the statistics, and the faults where the program has them)
// and "Справка" (about the program). The client area keeps its size and its controls their
// places below the bar; the window grows by the bar's height, as a window with a menu does.

#include <QSize>

#include <functional>

class QAbstractButton;
class QLabel;
class QMenuBar;
class QWidget;

struct MenuActions
{
    QAbstractButton *save = nullptr;
    QAbstractButton *clear = nullptr;
    QAbstractButton *exit = nullptr;
    std::function<void()> statistics;
    std::function<void()> faults; // none: no such entry
    std::function<void()> capture; // Файл → "Запись обмена…"; none: no such entry
};

// The object name of the capture's menu item.
inline constexpr const char *kCaptureActionName = "CaptureAction";

QMenuBar *addMenuBar(QWidget *window, const QSize &client, const MenuActions &actions);

// Adds a widget to the bar's right, after those added before: the indicators of the journal and
// of the faults. Returns the width still free right of the menus.
int addToMenuBarCorner(QMenuBar *bar, QWidget *widget);

// A mark in the bar's corner, right of what is there already: red text that the window sets, and
// hidden while it has none (the console's "нет ответа: 12" while its dispenser is silent).
QLabel *addCornerMark(QMenuBar *bar, const QString &objectName);

// Version, build and platform, for the about box and --version.
QString aboutText();
// The compiler's build date ("Dec 17 2026") as the about box shows it: "17 декабря 2026".
QString russianDate(const char *compilerDate);
