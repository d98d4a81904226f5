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

#include <array>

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
    QRect placed(available.topLeft(), window);
    if (side == ScreenSide::Right)
        placed.moveRight(available.right());
    return placed;
}

void placeOnPrimaryScreen(QWidget *window, ScreenSide side)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(placeOnScreen(screen->availableGeometry(), window->size(), side).topLeft());
}

QRect placeAtBottom(const QRect &available, const QSize &window)
{
    QRect placed(available.topLeft(), window);
    placed.moveBottom(qMax(available.top() + window.height() - 1, available.bottom()));
    return placed;
}

void placeAtBottomOfPrimaryScreen(QWidget *window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(placeAtBottom(screen->availableGeometry(), window->size()).topLeft());
}

namespace {

constexpr int kToolGap = 8;
// The larger of the two programs' main windows with its menu bar: what one program takes the
// other's window to be, at the other edge of the screen.
constexpr QSize kUsualMainWindow(811, 511);

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

// Moves r into the screen where it fits there, along both axes.
QRect keptOnScreen(QRect r, const QRect &available)
{
    if (r.right() > available.right())
        r.moveRight(available.right());
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

} // namespace

QRect placeBeside(const QRect &available, const QRect &owner, const QSize &tool,
                  const QList<QRect> &others)
{
    // A free place, if there is one, stays free when the window slides towards the screen's
    // edge until it meets a window or the edge: so the places worth trying have each edge on the
    // screen's edge or a gap away from a window's edge. The owner's own sides come first, so
    // that of equally near places the one right of it wins, then below, left, above.
    QList<int> xs = {
        owner.right() + 1 + kToolGap,     owner.left(),     owner.left() - kToolGap - tool.width(),
        owner.right() + 1 - tool.width(), available.left(), available.right() + 1 - tool.width()};
    QList<int> ys = {owner.top(), owner.bottom() + 1 + kToolGap,
                     owner.top() - kToolGap - tool.height(), available.top(),
                     available.bottom() + 1 - tool.height()};
    for (const QRect &other : others) {
        xs << other.right() + 1 + kToolGap << other.left() - kToolGap - tool.width();
        ys << other.bottom() + 1 + kToolGap << other.top() - kToolGap - tool.height();
    }
    // What a place costs, compared in this order: covering the owner hides the controls the tool
    // window acts on, worst of all; then covering the others; then reaching into the other half
    // of the screen, where the other program's tool windows go; then the distance from the owner.
    QRect farSide = available;
    if (owner.center().x() < available.center().x())
        farSide.setLeft(available.center().x() + 1);
    else
        farSide.setRight(available.center().x());
    QRect best;
    std::array<qint64, 4> bestCost{};
    bool first = true;
    for (const int y : ys) {
        for (const int x : xs) {
            const QRect r = keptOnScreen(QRect(QPoint(x, y), tool), available);
            std::array<qint64, 4> cost = {overlap(r, owner), 0, overlap(r, farSide), 0};
            for (const QRect &other : others)
                cost[1] += overlap(r, other);
            cost[3] = qMax(0, qMax(owner.left() - r.right(), r.left() - owner.right()))
                + qMax(0, qMax(owner.top() - r.bottom(), r.top() - owner.bottom()));
            if (first || cost < bestCost) {
                best = r;
                bestCost = cost;
                first = false;
            }
        }
    }
    return best;
}

void placeOverParent(QWidget *tool)
{
    if (tool->property("placed").toBool() || !tool->parentWidget())
        return;
    tool->setProperty("placed", true);
    const QWidget *owner = tool->parentWidget()->window();
    const QScreen *screen = owner->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect ownerFrame = owner->frameGeometry();
    // Before its first showing the tool window has no frame yet: it gets one like its owner's.
    const QSize decoration = ownerFrame.size() - owner->size();
    const bool ownerLeft = ownerFrame.center().x() < available.center().x();
    QList<QRect> others = {placeOnScreen(available, kUsualMainWindow + decoration,
                                         ownerLeft ? ScreenSide::Right : ScreenSide::Left)};
    for (const QWidget *sibling : owner->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (sibling != tool && sibling->isWindow() && sibling->isVisible())
            others << sibling->frameGeometry();
    }
    tool->move(placeBeside(available, ownerFrame, tool->size() + decoration, others).topLeft());
}
