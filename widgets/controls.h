#pragma once
// The plain controls both windows are built from, each made with its object name (the name the
// tests and the control channel find it by), its text and its place in the parent.

#include <QRect>
#include <QString>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text, const QRect &geometry);
// Never the default button: Enter in a field must not click anything.
QPushButton *makeButton(QWidget *parent, const QString &name, const QString &text,
                        const QRect &geometry);
// A single-line field: pasted text of several lines keeps its first line; at most
// kEditMaxLength characters.
inline constexpr int kEditMaxLength = 32;
QLineEdit *makeEdit(QWidget *parent, const QString &name, const QString &text,
                    const QRect &geometry);
// A drop-down list without free text.
QComboBox *makeList(QWidget *parent, const QString &name, const QStringList &items,
                    const QRect &geometry);
// The blue rounded frame around a group of controls. The style names this frame alone, so the
// controls inside (labels are frames too) keep their own look.
QFrame *makeFrame(QWidget *parent, const QString &name, const QRect &geometry);

void setBold(QWidget *widget, bool italic = false);
// The items "from" to "to" as decimal texts: addresses, nozzles.
QStringList numberItems(int from, int to);
// Where a main window goes on a screen's free area: the dispenser's on the left and the console's
// on the right, side by side about the middle, when the screen is wide enough for two windows of
// this size; otherwise in the middle, where the other may cover it.
enum class ScreenSide { Left, Right };
QRect placeOnScreen(const QRect &available, const QSize &window, ScreenSide side);
void placeOnPrimaryScreen(QWidget *window, ScreenSide side);

// A tool window, the first time it is shown, goes over the top left of its own program's window,
// so that it is clear whose it is.
void placeOverParent(QWidget *tool);
