#include "dispenser/window/faultcontrol.h"

#include "dispenser/forecourt.h"
#include "dispenser/window/faultwindow.h"
#include "link/quoting.h"
#include "shell/faultbanner.h"

#include <QMenuBar>

#include <algorithm>
#include <stdexcept>

namespace dispenser {

FaultControl::FaultControl(QWidget &window, QMenuBar *bar, const Forecourt &forecourt,
                           std::function<DispenserCore &()> shown)
    : m_window(window)
    , m_forecourt(forecourt)
    , m_shown(std::move(shown))
    , m_banner(std::make_unique<FaultBanner>(bar))
{
}

FaultControl::~FaultControl() = default;

void FaultControl::placeBanner(QMenuBar *bar)
{
    m_banner->place(bar);
}

void FaultControl::showWindow()
{
    if (!m_faults) {
        DispenserCore &shown = m_shown();
        m_faults = new FaultWindow(
            shown.faults, [this] { refresh(); }, &m_window);
        // On a forecourt the window is the shown dispenser's.
        if (m_forecourt.dispensers().size() > 1)
            m_faults->setWindowTitle(
                m_faults->windowTitle() + QStringLiteral(", колонка ")
                + QString::fromStdString(wire::addressText(shown.panel().address())));
    }
    m_faults->show();
    m_faults->raise();
}

void FaultControl::shownChanged()
{
    // The tool windows follow the dispenser on show.
    if (!m_faults)
        return;
    const bool visible = m_faults->isVisible();
    delete m_faults;
    m_faults = nullptr;
    if (visible)
        showWindow();
}

void FaultControl::refresh()
{
    const auto &dispensers = m_forecourt.dispensers();
    const bool active = std::any_of(dispensers.begin(), dispensers.end(),
                                    [](const auto &d) { return d->faults.anyActive(); });
    if (!active && m_banner->isHidden())
        return;
    // Short enough for the bar: the kinds and their values; the whole plan in the tooltip. On a
    // forecourt each is marked with its dispenser's address.
    const bool several = dispensers.size() > 1;
    QStringList kinds, faults;
    for (const auto &d : dispensers) {
        const QString where = several
            ? QStringLiteral(" @") + QString::fromStdString(wire::addressText(d->panel().address()))
            : QString();
        for (const Fault &f : d->faults.active()) {
            kinds << faultShortText(f) + where;
            faults << faultShownText(f) + where;
        }
    }
    m_banner->show(kinds, faults);
    if (m_faults)
        m_faults->refresh();
}

// "fault …" acts on the dispenser on show; "fault … address N" on the one at address N.
QStringList FaultControl::command(const QString &rest)
{
    std::vector<std::string> words;
    for (const QString &w : rest.split(u' ', Qt::SkipEmptyParts))
        words.push_back(w.toStdString());
    DispenserCore *target = &m_shown();
    if (const std::optional<std::string> address = takeTargetAddress(words)) {
        bool ok = false;
        const int n = QString::fromStdString(*address).toInt(&ok);
        target = ok ? m_forecourt.find(n) : nullptr;
        if (!target)
            throw std::invalid_argument("no dispenser at address " + wire::cutForQuoting(*address));
    }
    QStringList out;
    for (const std::string &line : runFaultCommand(target->faults, words))
        out << QString::fromStdString(line);
    refresh();
    return out;
}

} // namespace dispenser
