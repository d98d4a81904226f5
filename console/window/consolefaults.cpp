/*
 * Connects the core's fault plan to the window: a timer drives the core's fault handler, and a
 * banner and a fault window show the plan's active faults. Typed commands change the same plan or
 * hand a raw frame to the core. The timer, the fault window and the fault command all end in one
 * refresh, which posts the faults that fired and redraws both displays from the plan.
 */
#include "console/window/consolefaults.h"

#include "console/consolecore.h"
#include "link/faultplan.h"
#include "serial/protocoltimer.h"
#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "shell/faultbanner.h"
#include "widgets/faultwindow.h"

#include <QWidget>

#include <stdexcept>

namespace console {

namespace {

// Splits at spaces and drops empty pieces, so "seed  5 " gives "seed" and "5", and blank text
// gives an empty list.
std::vector<std::string> wordsOf(const QString &text)
{
    std::vector<std::string> words;
    for (const QString &w : text.split(u' ', Qt::SkipEmptyParts))
        words.push_back(w.toStdString());
    return words;
}

} // namespace

ConsoleFaults::ConsoleFaults(QWidget &window, QMenuBar *bar, ConsoleCore &core,
                             std::function<bool()> portOpen)
    : m_window(window)
    , m_core(core)
    , m_portOpen(std::move(portOpen))
    , m_banner(std::make_unique<FaultBanner>(bar))
    , m_timer(new ProtocolTimer(&window))
{
    m_timer->setObjectName(QStringLiteral("FaultTimer"));
    m_core.setFaultTimer(*m_timer);
    // The refresh comes after the handler, so it shows the plan as the handler left it.
    m_timer->OnTimer = [this] {
        Dialogs::runHandler(&m_window, [this] { m_core.FaultTimerTimer(); });
        refresh();
    };
}

ConsoleFaults::~ConsoleFaults()
{
    // The timer is a child of the window and can outlive this object, while its callback captures
    // this; a later tick would otherwise call into a destroyed object.
    m_timer->OnTimer = nullptr;
    m_timer->setEnabled(false);
}

void ConsoleFaults::placeBanner(QMenuBar *bar)
{
    m_banner->place(bar);
}

void ConsoleFaults::showWindow()
{
    // Built at the first call and reused afterwards; its callback leads back to refresh().
    if (!m_faults)
        m_faults = new FaultWindow(
            m_core.faults, requestFaultWords(), [this] { refresh(); }, &m_window);
    m_faults->show();
    m_faults->raise();
}

void ConsoleFaults::refresh()
{
    // Taken before the early use of the active list below, so each refresh posts what fired since
    // the last one.
    for (const std::string &what : m_core.faults.takeFired())
        BenchEvents::post(QStringLiteral("fault"), QString::fromStdString(what));
    QStringList kinds, faults;
    for (const wire::Fault &f : m_core.faults.active()) {
        kinds << faultShortText(f, requestFaultWords());
        faults << faultShownText(f, requestFaultWords());
    }
    m_banner->show(kinds, faults);
    // Null until the window has first been asked for, while the banner exists from construction.
    if (m_faults)
        m_faults->refresh();
}

std::optional<QStringList> ConsoleFaults::command(const QString &verb, const QString &rest)
{
    if (verb == QStringLiteral("fault")) {
        QStringList out;
        for (const std::string &line : wire::runFaultCommand(m_core.faults, wordsOf(rest)))
            out << QString::fromStdString(line);
        refresh();
        return out;
    }
    if (verb == QStringLiteral("send")) {
        // The hex is parsed before the port is checked, so a parsing exception comes ahead of the
        // closed-port one.
        const std::vector<std::uint8_t> frame = wire::bytesFromHex(wordsOf(rest));
        if (!m_portOpen())
            throw std::invalid_argument("the port is closed: nothing to send on");
        m_core.sendRaw(frame);
        return QStringList{QStringLiteral("ok")};
    }
    // No value means the verb is not handled here, unlike an empty list, which is an answer
    // without lines.
    return std::nullopt;
}

QList<VerbHelp> ConsoleFaults::verbs()
{
    return {
        {QStringLiteral("fault"),
         QStringLiteral("seed S|off|list|KIND [VALUE] [next N|every|chance P] [only LETTERS]"),
         QStringLiteral("spoils the requests on purpose: badcheck, badstx, address N (sent to "
                        "address N), short N (the last N bytes dropped), garbage N (bytes "
                        "before it), join (the request twice, back to back), delay MS, split MS "
                        "(two halves, MS apart); seed of the random choices; off takes every "
                        "fault off; list the active ones, then \".\"")},
        {QStringLiteral("send"), QStringLiteral("HEX"),
         QStringLiteral("sends the frame given in hex (02 30 31 53 52 or 0230315352, at most 256 "
                        "bytes) as it is, at the next tick in place of the request due; the tick "
                        "after shows what came back, and polling goes on")},
    };
}

} // namespace console
