/*
 * Keeps a combo box in step with the system's ports and reopens a port that was lost. opened()
 * records the port's name and its stable link, and lost() turns one of them into the name waited
 * for. look(), started by a folder watcher or a repeating timer, refreshes the list first and
 * then, once the awaited device exists, selects it and calls the reopen callback. lost() has an
 * effect only after opened() and before forget().
 */
#include "portwatch.h"

#include "logpane.h"
#include "portlist.h"
#include "portselector.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {

constexpr int kLookEveryMs = 2000; // where the folders cannot be watched
constexpr int kSettleMs = 300; // the system makes a device first, its links a moment later

QString devicePathOf(const QString &name)
{
#ifdef Q_OS_UNIX
    // A bare name gets the device folder, so ttyUSB0 becomes /dev/ttyUSB0, while a name with a
    // slash is already a path.
    return name.contains(u'/') ? name : QStringLiteral("/dev/") + name;
#else
    return name;
#endif
}

} // namespace

PortWatch::PortWatch(QComboBox *selector, std::function<bool()> reopen, QObject *parent)
    : QObject(parent)
    , m_selector(selector)
    , m_reopen(std::move(reopen))
    , m_source(systemSerialPorts)
{
#ifdef Q_OS_LINUX
    m_watcher = new QFileSystemWatcher(this);
    auto *settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(kSettleMs);
    connect(settle, &QTimer::timeout, this, &PortWatch::look);
    // Each change restarts the single-shot timer, so a burst of changes leads to one look, 300 ms
    // after the last of them.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, settle, qOverload<>(&QTimer::start));
    watchFolders();
#else
    m_timer = new QTimer(this);
    m_timer->setInterval(kLookEveryMs);
    connect(m_timer, &QTimer::timeout, this, &PortWatch::look);
    m_timer->start();
#endif
}

void PortWatch::setPortSource(std::function<QStringList()> source)
{
    m_source = std::move(source);
}

void PortWatch::setStableFolder(const QString &folder)
{
    m_stableFolder = folder;
    watchFolders();
}

void PortWatch::watchFolders()
{
    if (!m_watcher)
        return;
    QStringList folders = {QStringLiteral("/dev"), QFileInfo(m_stableFolder).path(),
                           m_stableFolder};
    // A port given by a path elsewhere (a virtual cable's link) comes back in its own folder.
    if (m_openName.contains(u'/'))
        folders << QFileInfo(m_openName).absolutePath();
    for (const QString &folder : folders) {
        // A missing folder cannot be watched and is skipped, and the watcher drops a folder that
        // is deleted; hence the repeated calls from opened() and lost().
        if (QFileInfo(folder).isDir() && !m_watcher->directories().contains(folder))
            m_watcher->addPath(folder);
    }
}

QString PortWatch::stableNameOf(const QString &name) const
{
    // Both sides are compared with their links resolved. The result is empty when the device does
    // not exist, so the stable name must be found while the port is still present.
    const QString device = QFileInfo(devicePathOf(name)).canonicalFilePath();
    if (device.isEmpty())
        return {};
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out.
    const QFileInfoList links = QDir(m_stableFolder).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo &link : links) {
        if (link.canonicalFilePath() == device)
            return link.absoluteFilePath();
    }
    return {};
}

QString PortWatch::currentNameOf(const QString &stable) const
{
    // The device the stable name points to now, by the name the list gives it.
    const QString device = QFileInfo(stable).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const QStringList listed = m_source();
    const int at = findPort(listed, device);
    // A device the list lacks is returned by its full path.
    return at >= 0 ? listed[at] : device;
}

void PortWatch::opened(const QString &name)
{
    m_openName = name;
    m_openStable = stableNameOf(name);
    m_waitingFor.clear();
    watchFolders();
}

void PortWatch::lost()
{
    if (m_openName.isEmpty() || !m_reopening)
        return;
    // The stable name is preferred because an adapter lost as ttyUSB0 may come back as ttyUSB1.
    m_waitingFor = m_openStable.isEmpty() ? m_openName : m_openStable;
    watchFolders();
}

void PortWatch::forget()
{
    m_openName.clear();
    m_openStable.clear();
    m_waitingFor.clear();
}

void PortWatch::setReopening(bool on)
{
    m_reopening = on;
    // Drops a wait in progress; switching on again does not bring it back, but the open port's
    // name stays for the next lost().
    if (!on)
        m_waitingFor.clear();
}

void PortWatch::look()
{
    refreshList();
    if (m_waitingFor.isEmpty())
        return;
    // One string holds either kind of name, so comparing it with the stable one tells whether it
    // must first be resolved to the current device.
    const bool byStableName = m_waitingFor == m_openStable && !m_openStable.isEmpty();
    const QString name = byStableName ? currentNameOf(m_waitingFor) : m_waitingFor;
    if (name.isEmpty() || !QFileInfo::exists(devicePathOf(name)))
        return; // not back yet
    // One try: should it fail, its report says why, and nothing more is waited for.
    m_waitingFor.clear();
    const int listed = m_selector->findText(name);
    if (listed >= 0)
        m_selector->setCurrentIndex(listed);
    else
        m_selector->setEditText(name);
    if (m_reopen())
        emit reopened(name);
}

void PortWatch::refreshList()
{
    const QStringList names = m_source();
    QStringList shown;
    for (int i = 0; i < m_selector->count(); ++i)
        shown << m_selector->itemText(i);
    // The order counts in this comparison, and an unchanged list leaves the box untouched.
    if (names != shown)
        setPortList(m_selector, names);
}

PortWatch *addPortWatch(QComboBox *selector, QMenuBar *bar, LogPane *log,
                        std::function<bool()> reopen, QObject *parent)
{
    auto *watch = new PortWatch(selector, std::move(reopen), parent);
    QObject::connect(watch, &PortWatch::reopened, log, [log](const QString &name) {
        log->appendLines(("Порт " + name + " открыт снова").toStdString());
    });
    // The bar must already have its second menu when this runs, since the entry is added there.
    QMenu *line = bar->actions().at(1)->menu();
    line->addSeparator();
    QAction *again = line->addAction(QStringLiteral("Открывать порт снова, когда он вернётся"));
    again->setObjectName(QStringLiteral("ReopenPort"));
    again->setCheckable(true);
    // Set before the connection below, so the initial state is not sent back to the watch.
    again->setChecked(watch->reopening());
    QObject::connect(again, &QAction::toggled, watch, &PortWatch::setReopening);
    return watch;
}
