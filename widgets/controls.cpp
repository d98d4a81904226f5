#include "widgets/controls.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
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
    button->setAutoDefault(false);
    return button;
}

QLineEdit *makeEdit(QWidget *parent, const QString &name, const QString &text,
                    const QRect &geometry)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    // The fields hold numbers of a few digits; room for any of them and more, but not for a
    // pasted page, which a line edit would lay out at every key.
    edit->setMaxLength(kEditMaxLength);
    // A line edit takes whatever is pasted, line breaks and all. These fields hold one line: a
    // paste of several keeps its first.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString &now) {
        const qsizetype lineEnd = now.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
        if (lineEnd >= 0)
            edit->setText(now.left(lineEnd));
    });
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

QStringList numberItems(int from, int to)
{
    QStringList items;
    for (int i = from; i <= to; ++i)
        items << QString::number(i);
    return items;
}

QRect placeOnScreen(const QRect &available, const QSize &window, ScreenSide side)
{
    constexpr int kGap = 8;
    QRect placed(QPoint(), window);
    placed.moveCenter(available.center());
    if (available.width() >= 2 * window.width() + kGap) {
        if (side == ScreenSide::Left)
            placed.moveRight(available.center().x() - kGap / 2);
        else
            placed.moveLeft(available.center().x() + kGap / 2 + 1);
    }
    return placed;
}

void placeOnPrimaryScreen(QWidget *window, ScreenSide side)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(placeOnScreen(screen->availableGeometry(), window->size(), side).topLeft());
}

void placeOverParent(QWidget *tool)
{
    if (tool->property("placed").toBool() || !tool->parentWidget())
        return;
    tool->setProperty("placed", true);
    const QRect parent = tool->parentWidget()->window()->frameGeometry();
    tool->move(parent.topLeft() + QPoint(40, 60));
}
