#pragma once
// The plain controls both windows are built from, each made with its object name (the name the
// tests and the control channel find it by), its text and its place in the parent.

#include <QList>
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
// Where a main window goes on a screen's free area: the dispenser's at the left edge and the
// console's at the right edge, both at the top. Neither program knows how wide the other's window
// is (a forecourt widens the dispenser's), so each keeps to its own edge: the two never meet while
// the screen is as wide as both together, and where it is narrower each still shows the part
// nearest its edge. The room left below them is for the tool windows.
enum class ScreenSide { Left, Right };
QRect placeOnScreen(const QRect &available, const QSize &window, ScreenSide side);
void placeOnPrimaryScreen(QWidget *window, ScreenSide side);
// The line monitor's window goes to the bottom left corner, below the dispenser's and left of
// where the console's goes when it has to give way (below): on a screen as tall as the two rows
// together, it covers neither.
QRect placeAtBottom(const QRect &available, const QSize &window);
void placeAtBottomOfPrimaryScreen(QWidget *window);
// The widest the dispenser's window gets: its panel (811) with a forecourt's strip (156) beside
// it. A console's window with its own strip is wider too, and where the two do not fit side by
// side at the top, the console's gives way to the bottom right corner (placeStrip).
inline constexpr int kDispenserWidest = 811 + 156;

// Where a tool window goes, the first time it is shown: beside its owner's window (right, left,
// below, above, in this order of preference) in the first place on the screen where it covers
// neither the owner nor any of the others; where there is no such place, where it covers the
// least of them. All rectangles are frame rectangles on the screen.
QRect placeBeside(const QRect &available, const QRect &owner, const QSize &tool,
                  const QList<QRect> &others);
// The same for a shown tool window: beside its parent's window, clear of the other program's
// window at its edge (taken at its usual size) and of the parent's other visible tool windows.
void placeOverParent(QWidget *tool);
