/*
 * Fits a menu bar onto a window laid out without one and shares out the strip at the bar's right
 * end among marks. addMenuBar makes room for the bar and installs a corner widget with a row
 * layout; addToMenuBarCorner and addCornerMark rely on that corner, so they need a bar made here.
 * The rest composes the about text, with the build date in Russian.
 */
#include "shell/menubar.h"

#include "widgets/dialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSysInfo>
#include <QWidget>

namespace {

// The menu bar places its corner widget by the widget's size hint, which for a row of labels and a
// stretch is next to nothing: the hint is the fixed size given to it.
class CornerWidget : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return size(); }
};

} // namespace

QMenuBar *addMenuBar(QWidget *window, const QSize &client, const MenuActions &actions)
{
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("MenuBar"));

    QMenu *file = bar->addMenu(QStringLiteral("&Файл"));
    // The items click the window's own buttons, so both ways run the same handler, and an item
    // does nothing while its button is disabled.
    const auto clickOf = [](QAbstractButton *button) { return [button] { button->click(); }; };
    file->addAction(QStringLiteral("Сохранить журнал..."), window, clickOf(actions.save));
    file->addAction(QStringLiteral("Очистить журнал"), window, clickOf(actions.clear));
    if (actions.capture) {
        QAction *capture =
            file->addAction(QStringLiteral("Запись обмена…"), window, actions.capture);
        // CaptureControl::attach finds the action under the bar by this name.
        capture->setObjectName(QString::fromLatin1(kCaptureActionName));
    }
    file->addSeparator();
    file->addAction(QStringLiteral("Выход"), window, clickOf(actions.exit));

    QMenu *line = bar->addMenu(QStringLiteral("&Линия"));
    line->addAction(QStringLiteral("Статистика..."), window, actions.statistics);
    if (actions.faults)
        line->addAction(QStringLiteral("Сбои..."), window, actions.faults);

    QMenu *help = bar->addMenu(QStringLiteral("&Справка"));
    help->addAction(QStringLiteral("О программе..."), window,
                    [window] { Dialogs::message(window, aboutText()); });

    // Everything already placed moves down by the bar's height.
    const int height = bar->sizeHint().height();
    // Only direct children are moved, since deeper ones travel with their parents. Children that
    // are windows themselves, such as dialogs, are left alone because their positions are not
    // relative to this window. Widgets created after this call are not shifted.
    for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child != bar && !child->isWindow())
            child->move(child->x(), child->y() + height);
    }
    bar->setGeometry(0, 0, client.width(), height);
    // client is the size without the bar: 800 by 600 with a bar 25 high gives a window of 800 by
    // 625.
    window->setFixedSize(client.width(), client.height() + height);

    // A corner of fixed width, so that what it shows is never cut by the bar's own layout.
    auto *corner = new CornerWidget(bar);
    corner->setObjectName(QStringLiteral("MenuBarCorner"));
    auto *row = new QHBoxLayout(corner);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(6);
    row->addStretch(1);
    // Takes what lies right of the last menu, less 24 pixels: a client width of 800 with that menu
    // ending at 220 leaves 556.
    corner->setFixedSize(client.width() - bar->actionGeometry(bar->actions().last()).right() - 24,
                         height);
    bar->setCornerWidget(corner, Qt::TopRightCorner);
    return bar;
}

int addToMenuBarCorner(QMenuBar *bar, QWidget *widget)
{
    QWidget *corner = bar->cornerWidget(Qt::TopRightCorner);
    // The cast is unchecked and holds because addMenuBar gives the corner a QHBoxLayout.
    auto *row = static_cast<QHBoxLayout *>(corner->layout());
    row->addWidget(widget);
    int used = 0;
    // Adds up the marks placed earlier; the stretch has no widget and is skipped. Hidden marks
    // count too, so their room stays reserved. With a corner of 556, marks of 70 and 50 and a
    // spacing of 6, used is 132 and the result 416. Zero or less means the row is full, which
    // FaultBanner::place tests for.
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget *w = row->itemAt(i)->widget(); w && w != widget)
            used += w->sizeHint().width() + row->spacing();
    }
    return corner->width() - used - 8;
}

QLabel *addCornerMark(QMenuBar *bar, const QString &objectName)
{
    auto *mark = new QLabel(bar);
    mark->setObjectName(objectName);
    mark->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    mark->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The mark takes all the width left while still empty, so a text set later does not shift its
    // neighbours.
    mark->setFixedWidth(addToMenuBarCorner(bar, mark));
    mark->hide();
    return mark;
}

QString russianDate(const char *compilerDate)
{
    // The compiler's date is "Mmm dd yyyy", the day padded with a space, in English.
    static const char *const english[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *const russian[] = {"января",   "февраля", "марта",  "апреля",
                                          "мая",      "июня",    "июля",   "августа",
                                          "сентября", "октября", "ноября", "декабря"};
    // Skipping empty parts absorbs the padding of a one-digit day: "Jan  5 2024" still gives three
    // parts and becomes "5 января 2024". Text of another shape, or with an unknown month, is
    // returned as it came.
    const QStringList parts = QString::fromLatin1(compilerDate).split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return QString::fromLatin1(compilerDate);
    for (int m = 0; m < 12; ++m) {
        if (parts[0] == QLatin1String(english[m]))
            return parts[1] + u' ' + QString::fromUtf8(russian[m]) + u' ' + parts[2];
    }
    return QString::fromLatin1(compilerDate);
}

QString aboutText()
{
    // One arg call with all the values fills the markers in a single pass, so a percent sign
    // inside a value is not taken for a marker. Clang is tested first below because it defines
    // __GNUC__ as well. The date is that of this source's last compilation.
    return QStringLiteral("%1 %2\nСборка: %3, %4\nПлатформа: %5 (%6), Qt %7")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
             russianDate(__DATE__),
#if defined(__clang__)
             QStringLiteral("clang " __clang_version__),
#elif defined(__GNUC__)
             QStringLiteral("GCC " __VERSION__),
#else
             QStringLiteral("C++"),
#endif
             QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(),
             QString::fromLatin1(qVersion()));
}
