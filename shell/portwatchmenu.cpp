/*
 * Ties a port watch to a window's selector, log and menu bar. The watch's signals refresh the
 * selector's list and write log lines, while its reopen callback first puts the found name into
 * the selector and then runs the window's own opening. One checkable menu item can steer several
 * watches, so addPortWatch has to run before followSwitch, which looks that item up by object
 * name.
 */
#include "shell/portwatchmenu.h"

#include "widgets/benchevents.h"
#include "log/logpane.h"
#include "shell/portselector.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

PortWatch *followPorts(QComboBox *selector, LogPane *log, std::function<bool()> reopen,
                       QObject *parent)
{
    // The port comes back under the name the watch found it by: the selector shows that name,
    // then the window opens what the selector shows.
    const auto reopenByName = [selector, reopen = std::move(reopen)](const QString &name) {
        const int listed = selector->findText(name);
        // A name missing from the list goes in as typed text, which QComboBox accepts only while
        // it is editable.
        if (listed >= 0)
            selector->setCurrentIndex(listed);
        else
            selector->setEditText(name);
        return reopen();
    };
    auto *watch = new PortWatch(reopenByName, parent);
    // The list follows the system; the user's choice or typed text stays.
    QObject::connect(watch, &PortWatch::portsRead, selector,
                     [selector](const QList<PortInfo> &ports) {
                         // setPortList clears and refills the entries, so an unchanged list is
                         // left alone.
                         if (portList(selector) != ports)
                             setPortList(selector, ports);
                     });
    QObject::connect(watch, &PortWatch::reopened, log, [log](const QString &name) {
        log->appendLines(("Порт " + name + " открыт снова").toStdString());
        BenchEvents::post(QStringLiteral("port-reopened"), name);
    });
    QObject::connect(watch, &PortWatch::otherAdapter, log, [log](const QString &name) {
        log->appendLines(("Порт " + name + ": другой адаптер, не открыт").toStdString());
    });
    return watch;
}

PortWatch *addPortWatch(QComboBox *selector, QMenuBar *bar, LogPane *log,
                        std::function<bool()> reopen, QObject *parent)
{
    PortWatch *watch = followPorts(selector, log, std::move(reopen), parent);
    // Taken by position: the bar must already hold its menus, with the line's menu second.
    QMenu *line = bar->actions().at(1)->menu();
    line->addSeparator();
    QAction *again = line->addAction(QStringLiteral("Открывать порт снова, когда он вернётся"));
    again->setObjectName(QStringLiteral("ReopenPort"));
    again->setCheckable(true);
    // Set before connecting, so this initial state is not sent back to the watch.
    again->setChecked(watch->reopening());
    QObject::connect(again, &QAction::toggled, watch, &PortWatch::setReopening);
    return watch;
}

void followSwitch(QMenuBar *bar, PortWatch *watch)
{
    auto *again = bar->findChild<QAction *>(QStringLiteral("ReopenPort"));
    if (!again)
        return;
    // toggled reports later changes only, so the present state is copied first.
    watch->setReopening(again->isChecked());
    QObject::connect(again, &QAction::toggled, watch, &PortWatch::setReopening);
}
