/*
 * Ties each dispenser on the line to the window: a core, a stored panel for the time it is off
 * show, and three timers form one Post. The core on show works on the window's real controls, the
 * others on their stored panels, and show() swaps them. Strip clicks and control commands end in
 * the same show(), add() and remove(). m_posts must hold a record for each of the Forecourt's
 * dispensers, because show() and refreshStrip() use what postOf() returns without a null check.
 */
#include "dispenser/window/forecourtpanel.h"

#include "link/addresslist.h"
#include "link/exchangelog.h"
#include "link/quoting.h"
#include "serial/protocoltimer.h"
#include "widgets/addressstrip.h"
#include "widgets/dialogs.h"
#include "shell/stripplacement.h"

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace dispenser {

namespace {

// The strip's room beside the panel: the address, the lamp and the longest state's name.
constexpr int kStripWidth = 156;

// A state that has no name comes back as an empty text and is shown as its number, so an unnamed
// 42 reads "42".
QString stateName(std::int32_t state)
{
    const char *name = wire::stateName(state);
    return *name ? QString::fromLatin1(name) : QString::number(state);
}

QString addressString(int address)
{
    return QString::fromStdString(wire::addressText(address));
}

QString refusalString(Refusal why, int address)
{
    return QString::fromStdString(Forecourt::refusalText(why, address));
}

} // namespace

// The window's controls are read and wired here already, so they must exist before this object is
// made. addPost() starts the core on its stored panel, and setPanel() then moves it to the
// controls.
ForecourtPanel::ForecourtPanel(QWidget &widget, Window &window, Forecourt &forecourt)
    : m_widget(widget)
    , m_window(window)
    , m_forecourt(forecourt)
{
    // The one dispenser a window starts with: the panel's own.
    m_shown = addPost(m_window.controls().address()).core;
    m_shown->setPanel(m_window.controls());
}

ForecourtPanel::~ForecourtPanel() = default;

// The timers are children of the widget and can outlive this object, while their handlers capture
// it and a core. Clearing the handlers drops those references.
void ForecourtPanel::detach()
{
    for (Post &post : m_posts) {
        post.reply->OnTimer = nullptr;
        post.authorisation->OnTimer = nullptr;
        post.startDelay->OnTimer = nullptr;
    }
}

ForecourtPanel::Post &ForecourtPanel::addPost(int address)
{
    const PanelState panel = m_forecourt.startingPanel(address);
    Post post;
    // The panel lives behind a pointer, so its address, which the core is given, stays the same
    // when the Post is moved into m_posts and when the vector reallocates.
    post.stored = std::make_unique<StoredPanel>(panel, m_window.controls().decimalSeparator());
    // The first dispenser's timers keep the names of the single dispenser's.
    const QString suffix = m_posts.empty() ? QString() : u'_' + addressString(address);
    const auto timer = [this](const QString &name) {
        auto *t = new ProtocolTimer(&m_widget);
        t->setObjectName(name);
        return t;
    };
    post.authorisation = timer(QStringLiteral("Timer2") + suffix);
    post.startDelay = timer(QStringLiteral("Timer3") + suffix);
    post.reply = timer(QStringLiteral("ReplyTimer") + suffix);
    DispenserCore *core =
        &m_forecourt.add(*post.stored, *post.authorisation, *post.startDelay, panel.increment);
    post.core = core;
    core->setReplyTimer(*post.reply);
    // A timer event can change the state and lamp in a strip row, so the window hears of it and
    // the rows are rebuilt. The reply timer's handler below goes without this step.
    const auto afterEvent = [this] {
        m_window.dispensersChanged();
        refreshStrip();
    };
    post.authorisation->OnTimer = [this, core, afterEvent] {
        Dialogs::runHandler(&m_widget, [core] { core->Timer2Timer(); });
        afterEvent();
    };
    post.startDelay->OnTimer = [this, core, afterEvent] {
        Dialogs::runHandler(&m_widget, [core] { core->Timer3Timer(); });
        afterEvent();
    };
    post.reply->OnTimer = [this, core] {
        Dialogs::runHandler(&m_widget, [core] { core->ReplyTimerTimer(); });
    };
    m_posts.push_back(std::move(post));
    return m_posts.back();
}

ForecourtPanel::Post *ForecourtPanel::postOf(const DispenserCore *core)
{
    for (Post &post : m_posts) {
        if (post.core == core)
            return &post;
    }
    return nullptr;
}

// While a dispenser is on show its stored state is not kept up, so its values come from the
// controls. A core that has no Post gives a default PanelState.
PanelState ForecourtPanel::panelOf(const DispenserCore &dispenser) const
{
    if (&dispenser == m_shown)
        return m_window.capturePanel();
    for (const Post &post : m_posts) {
        if (post.core == &dispenser)
            return post.stored->state;
    }
    return {};
}

// Adds before it removes, so the line never runs empty and the first address is on show before the
// old dispensers leave. From {1} to {3, 4}: 3 and 4 are added, 3 is shown, and with three
// dispensers against two addresses one pass removes 1. The addresses must be distinct, since the
// loop compares counts.
void ForecourtPanel::setAddresses(const std::vector<int> &addresses)
{
    if (addresses.empty() || m_forecourt.portOpen())
        return;
    for (int a : addresses) {
        if (!m_forecourt.find(a))
            add(a);
    }
    show(addresses.front());
    while (m_forecourt.dispensers().size() > addresses.size()) {
        for (const auto &d : m_forecourt.dispensers()) {
            const int address = d->panel().address();
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                remove(address);
                // remove() changes the list being walked, so the walk ends here and the outer loop
                // starts a new one.
                break;
            }
        }
    }
}

bool ForecourtPanel::show(int address)
{
    DispenserCore *core = m_forecourt.find(address);
    if (!core)
        return false;
    if (core == m_shown)
        return true;
    // The order matters: the controls are captured before showPanel() overwrites them, and the old
    // core moves to its stored panel before the new one takes the controls, so the two never share
    // them. m_shown is already the new core when the window and the strip are told.
    Post &old = *postOf(m_shown);
    old.stored->state = m_window.capturePanel();
    old.core->setPanel(*old.stored);
    m_shown = core;
    m_window.showPanel(postOf(core)->stored->state);
    m_shown->setPanel(m_window.controls());
    m_window.shownChanged();
    refreshStrip();
    return true;
}

// Writes the outcome to `why` on success too, as Refusal::None. 0 is free to mean failure because
// as an argument it asks for a free address and is replaced before addPost().
int ForecourtPanel::add(int address, Refusal *why)
{
    const Refusal refusal = m_forecourt.refuseAdding(address);
    if (why)
        *why = refusal;
    if (refusal != Refusal::None)
        return 0;
    if (address == 0)
        address = m_forecourt.freeAddress();
    addPost(address);
    refreshStrip();
    return address;
}

Refusal ForecourtPanel::remove(int address, bool evenBusy)
{
    const Refusal refusal = m_forecourt.refuseRemoving(address);
    if (refusal != Refusal::None && !(refusal == Refusal::Busy && evenBusy))
        return refusal;
    // Another dispenser goes on show first, so m_shown is not left pointing at a removed core.
    if (m_forecourt.find(address) == m_shown)
        show(m_forecourt.shownAfterRemoving(address)->panel().address());
    const DispenserCore *core = m_forecourt.find(address);
    const auto gone = std::find_if(m_posts.begin(), m_posts.end(),
                                   [core](const Post &p) { return p.core == core; });
    // The core was given references to the timers and the stored panel, so it goes before they do.
    // The timers belong to the widget, so erasing the Post would not delete them.
    m_forecourt.remove(*core);
    delete gone->authorisation;
    delete gone->startDelay;
    delete gone->reply;
    m_posts.erase(gone);
    m_window.dispensersChanged();
    refreshStrip();
    return Refusal::None;
}

void ForecourtPanel::portOpened()
{
    // Every opening starts in Idle with the nozzle hung, for every dispenser on the line.
    for (Post &post : m_posts) {
        // The one on show is skipped: its stored state is overwritten from the controls when it
        // leaves the panel.
        if (post.core != m_shown)
            Forecourt::showOpening(post.stored->state);
    }
}

void ForecourtPanel::portClosed()
{
    for (Post &post : m_posts) {
        if (post.core != m_shown)
            Forecourt::showClosing(post.stored->state);
    }
}

void ForecourtPanel::createStrip(QMenuBar *bar, QSize clientSize)
{
    m_menuBar = bar;
    m_clientSize = clientSize;
    // Its buttons add a dispenser and remove the one on show.
    m_strip = new AddressStrip(
        &m_widget,
        {QStringLiteral("ForecourtStrip"), QStringLiteral("Колонки на линии"), kStripWidth});
    m_add = m_strip->addButton(QStringLiteral("AddDispenser"), QStringLiteral("Добавить"),
                               QStringLiteral("Добавить колонку со следующим свободным адресом"));
    m_remove =
        m_strip->addButton(QStringLiteral("RemoveDispenser"), QStringLiteral("Удалить"),
                           QStringLiteral("Удалить показанную колонку (при отключённом порте)"));
    m_strip->hide();
    m_strip->onSelect = [this](int address) {
        Dialogs::runHandler(&m_widget, [this, address] { show(address); });
        // show() leaves the strip alone when that dispenser is already on show or is gone, so the
        // rows are set again to bring the pressed one in line with m_shown.
        refreshStrip();
    };
    QObject::connect(m_add, &QPushButton::clicked, &m_widget, [this] {
        Refusal why = Refusal::None;
        if (add(0, &why) == 0)
            Dialogs::message(&m_widget, refusalString(why, 0));
    });
    QObject::connect(m_remove, &QPushButton::clicked, &m_widget, [this] {
        const int address = m_shown->panel().address();
        const Refusal why = remove(address);
        if (why == Refusal::Busy) {
            // Its fuelling is lost with it: the user says so first.
            const QString question =
                QStringLiteral("Колонка %1 не в покое (%2). Удалить её?")
                    .arg(addressString(address), stateName(m_forecourt.find(address)->State));
            if (Dialogs::question(&m_widget, question))
                remove(address, true);
        } else if (why != Refusal::None) {
            Dialogs::message(&m_widget, refusalString(why, address));
        }
    });
}

void ForecourtPanel::refreshStrip()
{
    if (!m_strip)
        return;
    // The window keeps to the left of the screen, the console's to the right.
    placeStrip(*m_strip, *m_menuBar, m_clientSize, m_forecourt.dispensers().size() > 1,
               ScreenSide::Left);
    if (m_strip->isHidden())
        return;
    std::vector<AddressStrip::Row> rows;
    int shown = 0;
    for (const auto &d : m_forecourt.dispensers()) {
        const bool onShow = d.get() == m_shown;
        // The index is taken before the row is pushed: with 2, 5 and 7 on the line and 5 on show,
        // one row is in and `shown` becomes 1.
        if (onShow)
            shown = int(rows.size());
        const PanelState &panel = postOf(d.get())->stored->state;
        AddressStrip::Row row;
        row.address = d->panel().address();
        row.state = stateName(d->State);
        row.lampKind = onShow ? m_window.lampKind() : panel.lampKind;
        row.lampState = onShow ? m_window.lampState() : panel.lampState;
        rows.push_back(row);
    }
    m_strip->setRows(rows, shown);
    m_remove->setEnabled(!m_forecourt.portOpen());
}

std::optional<QStringList> ForecourtPanel::command(const QString &verb, const QString &rest)
{
    // A text quoted back in an error is cut, as the control channel cuts its own.
    const std::string quoted = wire::cutForQuoting(rest.toStdString());
    const auto addressOf = [&rest](wire::EmptyAddress empty) {
        return wire::parseAddress(rest.toStdString(), empty);
    };
    if (verb == QStringLiteral("dispensers")) {
        QStringList out;
        for (const auto &d : m_forecourt.dispensers())
            out << addressString(d->panel().address()) + u' ' + stateName(d->State);
        out << QStringLiteral(".");
        return out;
    }
    if (verb == QStringLiteral("select")) {
        if (rest.isEmpty())
            return QStringList{addressString(m_shown->panel().address())};
        const int address = addressOf(wire::EmptyAddress::Refused);
        if (QApplication::activeModalWidget())
            throw std::invalid_argument("a box is open");
        if (!show(address))
            throw std::invalid_argument("no dispenser at address " + quoted);
        return QStringList{QStringLiteral("ok")};
    }
    if (verb == QStringLiteral("add")) {
        // A bare "add" is allowed and asks for a free address; the reply names the address taken,
        // which the caller could not know otherwise.
        const int wanted = addressOf(wire::EmptyAddress::NextFree);
        Refusal why = Refusal::None;
        const int added = add(wanted, &why);
        if (added == 0)
            throw std::invalid_argument(why == Refusal::AllTaken
                                            ? std::string("all addresses are taken")
                                            : "address " + quoted + " is taken");
        return QStringList{addressString(added)};
    }
    if (verb == QStringLiteral("remove")) {
        const int address = addressOf(wire::EmptyAddress::Refused);
        // evenBusy stays false, as there is no question box here to confirm the loss of a
        // fuelling.
        switch (remove(address)) {
        case Refusal::None: return QStringList{QStringLiteral("ok")};
        case Refusal::PortOpen: throw std::invalid_argument("the port is open");
        case Refusal::LastStays: throw std::invalid_argument("the last dispenser stays");
        case Refusal::Busy:
            throw std::invalid_argument(
                "dispenser " + wire::addressText(address) + " is "
                + wire::stateName(m_forecourt.find(address)->State)
                + ", not Idle: open and close the port to bring every dispenser back to Idle");
        default: throw std::invalid_argument("no dispenser at address " + quoted);
        }
    }
    return std::nullopt;
}

} // namespace dispenser
