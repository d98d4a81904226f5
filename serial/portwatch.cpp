#include "serial/portwatch.h"

#include "link/error.h"
#include "serial/devicechange.h"
#include "serial/networkaddress.h"
#include "serial/serverprobe.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <utility>

namespace {

constexpr int kLookEveryMs = 2000; // where nothing tells of a change
constexpr int kSettleMs = 300; // the system makes a device first, its links a moment later
// A server that went away tells nobody when it is back: it is asked again this often.
constexpr int kNetworkRetryMs = 1000;
// How long the server has to take the connection: over the network a server that is there does so
// within milliseconds, so a second is plenty, and one ask ends before the next is due.
constexpr int kNetworkAskMs = 1000;

} // namespace

PortWatch::PortWatch(std::function<bool(const QString &)> reopen, QObject *parent)
    : QObject(parent)
    , m_reopen(std::move(reopen))
    , m_source(systemSerialPortInfos)
    , m_opens(portOpens)
{
    // One look for a burst of changes: an adapter makes several entries at once, and Windows may
    // say so to more than one window.
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &PortWatch::look);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &PortWatch::look);
    m_retry = new QTimer(this);
    m_retry->setInterval(kNetworkRetryMs);
    connect(m_retry, &QTimer::timeout, this, &PortWatch::look);
    m_server = new ServerProbe(this);
    connect(m_server, &ServerProbe::answered, this, &PortWatch::serverAnswered);
#ifdef Q_OS_LINUX
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle,
            qOverload<>(&QTimer::start));
    watchFolders();
#else
#ifdef Q_OS_WIN
    m_deviceChanges =
        std::make_unique<DeviceChangeFilter>([settle = m_settle] { settle->start(); });
#endif
    m_timer->start(kLookEveryMs);
#endif
}

PortWatch::~PortWatch() = default;

void PortWatch::setPortSource(std::function<QList<PortInfo>()> source)
{
    m_source = std::move(source);
}

void PortWatch::setOpenProbe(std::function<bool(const QString &)> probe)
{
    m_opens = std::move(probe);
    m_opensSet = true;
    dropAsk();
}

void PortWatch::setLookInterval(int ms)
{
    if (ms > 0)
        m_timer->start(ms);
    else
        m_timer->stop();
}

void PortWatch::watchFolders()
{
    if (!m_watcher)
        return;
    QStringList folders = {QStringLiteral("/dev"), QStringLiteral("/dev/serial"),
                           QStringLiteral("/dev/serial/by-id")};
    // A port given by a path elsewhere (a virtual cable's link) comes back in its own folder.
    if (m_open.name.contains(u'/') && !netport::isNetworkPortName(m_open.name))
        folders << QFileInfo(m_open.name).absolutePath();
    for (const QString &folder : folders) {
        if (QFileInfo(folder).isDir() && !m_watcher->directories().contains(folder))
            m_watcher->addPath(folder);
    }
}

bool PortWatch::listedOrPresent(const QList<PortInfo> &ports, const QString &name) const
{
    if (findPort(portNames(ports), name) >= 0)
        return true;
    // A line served over the network is there when its server accepts a connection: the probe the
    // test set answers here; the server itself is asked without waiting (look()).
    if (netport::isNetworkPortName(name))
        return m_opens(name);
#ifdef Q_OS_UNIX
    // A typed path the list does not show (a pseudo-terminal, a link to one) is there when its
    // device is.
    return QFileInfo::exists(name.contains(u'/') ? name : QStringLiteral("/dev/") + name);
#else
    return false;
#endif
}

const PortInfo *PortWatch::findLost(const QList<PortInfo> &ports) const
{
    if (identified(m_open)) {
        for (const PortInfo &port : ports) {
            if (sameAdapter(m_open, port) == Adapter::Same)
                return &port;
        }
        return nullptr;
    }
    if (const int at = findPort(portNames(ports), m_open.name); at >= 0)
        return &ports[at];
    return listedOrPresent(ports, m_open.name) ? &m_open : nullptr;
}

bool PortWatch::asksServer() const
{
    return !m_opensSet && netport::isNetworkPortName(m_open.name);
}

bool PortWatch::askingServer() const
{
    return m_server->asking();
}

void PortWatch::askServer()
{
    if (!m_server->asking())
        m_server->ask(m_open.name, kNetworkAskMs);
}

void PortWatch::dropAsk()
{
    m_server->abort();
    m_answer = Answer::None;
}

void PortWatch::serverAnswered(bool connected)
{
    m_answer = connected ? Answer::Connected : Answer::NoConnection;
    look();
}

void PortWatch::opened(const QString &name)
{
    dropAsk();
    m_open = PortInfo{name, {}, {}, {}, {}};
    try {
        const QList<PortInfo> ports = m_source();
        if (const int at = findPort(portNames(ports), name); at >= 0) {
            m_open = ports[at];
            m_open.name = name;
        }
    } catch (const wire::Error &) {
        // No list, nothing known of the port: it is waited for by name.
    }
    m_waiting = false;
    m_lossCounts = true;
    watchFolders();
}

void PortWatch::lost()
{
    if (m_open.name.isEmpty() || !m_reopening)
        return;
    m_waiting = true;
    m_toldOf.clear();
    dropAsk();
    m_gone = m_lossCounts ? Gone::Said : Gone::No;
    // The device may already be gone, its change looked at before its loss showed on the line. (A
    // network port's server is asked at the looks that follow, not now: a server on its way out
    // may still take a connection at the moment its line drops, and the lost port is not even
    // closed yet.)
    try {
        if (!asksServer() && !findLost(m_source()))
            m_gone = Gone::Seen;
    } catch (const wire::Error &) {
        // Nothing known: the loss says what there is to say.
    }
    watchFolders();
    // Should the port be back already, no change of the folders may be left to start a look.
    if (m_gone == Gone::Said)
        m_settle->start();
    if (netport::isNetworkPortName(m_open.name))
        m_retry->start();
}

void PortWatch::forget()
{
    m_open = PortInfo();
    m_waiting = false;
    m_retry->stop();
    dropAsk();
}

void PortWatch::setReopening(bool on)
{
    m_reopening = on;
    if (!on) {
        m_waiting = false;
        m_retry->stop();
        dropAsk();
    }
}

void PortWatch::look()
{
    QList<PortInfo> ports;
    try {
        ports = m_source();
    } catch (const wire::Error &) {
        // Windows without its list of ports (a machine that has had none yet has no such key):
        // nothing known, nothing changed.
        return;
    }
    emit portsRead(ports);
    // A folder made since (udev makes /dev/serial/by-id with the first link) is watched from now.
    watchFolders();
    if (!m_waiting) {
        m_retry->stop();
        return;
    }
    if (asksServer()) {
        // A lost network port: its server's answer, when one has come, else it is asked now and
        // the answer looks again.
        const Answer answer = std::exchange(m_answer, Answer::None);
        if (answer == Answer::None) {
            askServer();
            return;
        }
        if (answer == Answer::NoConnection) {
            m_gone = Gone::Seen;
            return;
        }
        if (m_gone == Gone::No)
            return; // lost again after an opening on its loss alone, and not seen gone since
        // The connection it took was the quiet try: it opens.
        reopen(m_open.name, m_gone == Gone::Seen);
        return;
    }
    const PortInfo *back = findLost(ports);
    if (!back) {
        m_gone = Gone::Seen;
        // Another adapter under the lost port's name is not opened; the log says so, once for it.
        const int at = findPort(portNames(ports), m_open.name);
        if (at >= 0 && sameAdapter(m_open, ports[at]) == Adapter::Different
            && ports[at].stableName + ports[at].serialNumber != m_toldOf) {
            m_toldOf = ports[at].stableName + ports[at].serialNumber;
            emit otherAdapter(ports[at].name);
        }
        return;
    }
    if (m_gone == Gone::No)
        return; // lost again after an opening on its loss alone, and not seen gone since
    // The name it has now: a listed adapter by its listed name, else the name it was opened by.
    const QString name = back == &m_open || !identified(m_open) ? m_open.name : back->name;
    const bool seen = m_gone == Gone::Seen;
    // Back at its loss's word alone, it is taken only when it opens: until then it is the dead
    // device still under its name, and waited for quietly.
    if (!seen && !m_opens(name))
        return;
    reopen(name, seen);
}

void PortWatch::reopen(const QString &name, bool seen)
{
    m_waiting = false; // nothing looked for while the opening's report may be on show
    m_gone = Gone::No;
    if (!m_reopen(name)) {
        // One try: its report says why, and nothing more is waited for. A port taken back on its
        // loss's word alone may not have left yet: it is waited for until it has, and is back.
        m_waiting = !seen && m_reopening;
        return;
    }
    // Opened on its loss alone: should it be lost again, it must be seen gone first.
    m_lossCounts = seen;
    emit reopened(name);
}
