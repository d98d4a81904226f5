/*
 * Small helpers for building a form by hand: they create widgets at fixed positions, adjust fonts,
 * fill number lists and place the window. Each created widget belongs to the parent passed in and
 * carries its name as the object name, by which it can later be found.
 */
#include "controls.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &text,
                        const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    // Inside a QDialog push buttons are auto-default, and Enter could then click one.
    button->setAutoDefault(false);
    return button;
}

QLineEdit *makeEdit(QWidget *parent, const QString &name, const QString &text,
                    const QRect &geometry)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    return edit;
}

QComboBox *makeList(QWidget *parent, const QString &name, const QStringList &items,
                    const QRect &geometry)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(name);
    list->addItems(items);
    list->setGeometry(geometry);
    return list;
}

QFrame *makeFrame(QWidget *parent, const QString &name, const QRect &geometry)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setGeometry(geometry);
    // The selector names this one frame. QLabel derives from QFrame, so a plain QFrame rule would
    // also draw the border around labels placed inside.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { border: 2px solid #1f4e9c; border-radius: 5px;"
                                        " background: #f4f7fc; }")
                             .arg(name));
    return frame;
}

void setBold(QWidget *widget, bool italic)
{
    QFont font = widget->font();
    font.setBold(true);
    font.setItalic(italic);
    widget->setFont(font);
}

// Both ends are included: 1 to 3 gives "1", "2", "3". The list is empty when from exceeds to.
QStringList numberItems(int from, int to)
{
    QStringList items;
    for (int i = from; i <= to; ++i)
        items << QString::number(i);
    return items;
}

// Uses the window's current size, so set that first. An 800x600 window in a 1920x1040 area at the
// origin lands at (560, 220). Without a screen it stays put.
void centreOnScreen(QWidget *window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), window->size());
        placed.moveCenter(screen->availableGeometry().center());
        window->move(placed.topLeft());
    }
}
