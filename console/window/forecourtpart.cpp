/*
 * Connects the window's menu, address list and strip to a ConsoleForecourt, and answers the script
 * verbs that act on the same object. A change goes to the forecourt first, and refresh() then
 * reads the result back into the list and the strip; the back-off menus are updated separately by
 * showBackOff(). A scan starts in scanLine() or in the "scan" verb and ends in scanDone(), on a
 * later pass of the event loop. Between the two, m_offerFound remembers whether the menu started
 * it. Menu actions speak to the user through boxes, while command() refuses by throwing
 * std::invalid_argument.
 */
#include "console/window/forecourtpart.h"

#include "link/addresslist.h"
#include "link/exchangelog.h"
#include "widgets/addressstrip.h"
#include "widgets/dialogs.h"
#include "shell/stripplacement.h"
#include "link/protocol.h"
#include "link/quoting.h"

#include <QApplication>
#include <QComboBox>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace console {

namespace {

// The strip's room beside the panel: with the volume and amount of each fuelling beside the state.
constexpr int kStripWidth = 250;

} // namespace

// The references and pointers are kept, not copied, so the window, forecourt, core, list, menu bar
// and log must outlive this object. The callbacks set here capture this as well.
ForecourtPart::ForecourtPart(QWidget &window, ConsoleForecourt &forecourt, const ConsoleCore &core,
                             QComboBox *addressList, QSize clientSize, QMenuBar *menuBar,
                             wire::LogSink &log, std::function<bool()> portOpen)
    : m_window(window)
    , m_forecourt(forecourt)
    , m_core(core)
    , m_addressList(addressList)
    , m_clientSize(clientSize)
    , m_menuBar(menuBar)
    , m_log(log)
    , m_strip(new AddressStrip(&window, [] {
        AddressStrip::Options o{QStringLiteral("ConsoleStrip"),
                                QStringLiteral("Опрашиваемые колонки"), kStripWidth};
        o.figures = true;
        o.silence = true;
        return o;
    }()))
{
    m_portOpen = std::move(portOpen);
    // Hidden until a refresh() finds more than one dispenser polled.
    m_strip->hide();
    m_strip->onSelect = [this](int address) { select(address); };
    // The scan's report waits for the end of its tick: a box opened inside it would hold polling.
    m_forecourt.onScanDone = [this] { QTimer::singleShot(0, &m_window, [this] { scanDone(); }); };
    // The line menu is found by its exact text, ampersand included. If no menu matches, m_take
    // stays null and m_backOffMenus stays empty, which is why later uses of m_take test it first.
    for (QAction *a : m_menuBar->actions()) {
        if (a->menu() && a->text() == QStringLiteral("&Линия")) {
            QMenu *line = a->menu();
            line->addSeparator();
            line->addAction(QStringLiteral("Поиск колонок"), &m_window,
                            [this] { Dialogs::runHandler(&m_window, [this] { scanLine(); }); });
            m_take = line->addAction(QStringLiteral("Опрашивать найденные"), &m_window, [this] {
                Dialogs::runHandler(&m_window, [this] { takeFound(); });
            });
            // There is nothing to take before a scan has found someone; scanDone() enables the
            // entry.
            m_take->setEnabled(false);
            addBackOffMenus(line);
        }
    }
}

// Builds both menus with one lambda, where misses tells which of the two numbers a menu sets. The
// checks show the forecourt's values at this moment; later changes from elsewhere need
// showBackOff().
void ForecourtPart::addBackOffMenus(QMenu *line)
{
    // Two choices each, the defaults checked: after how many missing replies in a row a dispenser
    // backs off, and every how many rounds it is polled then.
    const auto choices = [this, line](const QString &title, const std::vector<int> &values,
                                      bool misses) {
        QMenu *menu = line->addMenu(title);
        // The group is exclusive by default, so choosing one number unchecks the one before it.
        auto *group = new QActionGroup(menu);
        for (const int v : values) {
            QAction *a = menu->addAction(QString::number(v));
            a->setCheckable(true);
            a->setChecked(v
                          == (misses ? m_forecourt.missesToBackOff() : m_forecourt.backOffEvery()));
            group->addAction(a);
            // setBackOff takes both numbers, so the one this menu does not own is read back when
            // the action fires, not when the menu is built. Choosing 16 in the second menu after 5
            // in the first thus gives 5 and 16. triggered is not emitted by setChecked, so
            // showBackOff() does not come back here.
            QObject::connect(a, &QAction::triggered, &m_window, [this, v, misses] {
                if (misses)
                    m_forecourt.setBackOff(v, m_forecourt.backOffEvery());
                else
                    m_forecourt.setBackOff(m_forecourt.missesToBackOff(), v);
            });
        }
        return menu;
    };
    // The order matters: showBackOff() takes index 0 for the misses and the other for the rounds.
    m_backOffMenus = {
        choices(QStringLiteral("Молчит после пропусков подряд"), {1, 2, 3, 5, 10}, true),
        choices(QStringLiteral("Молчащую опрашивать раз в кругов"), {2, 4, 8, 16, 32}, false)};
}

// Compares each action's text with the current number. A value the menu does not offer leaves it
// with no check: after "backoff 3 7" the first menu shows 3 and the second shows nothing.
void ForecourtPart::showBackOff()
{
    for (std::size_t i = 0; i < m_backOffMenus.size(); ++i) {
        const int value = i == 0 ? m_forecourt.missesToBackOff() : m_forecourt.backOffEvery();
        for (QAction *a : m_backOffMenus[i]->actions())
            a->setChecked(a->text() == QString::number(value));
    }
}

void ForecourtPart::scanLine()
{
    if (!m_portOpen()) {
        Dialogs::message(&m_window, QStringLiteral("Поиск колонок идёт по открытому порту."));
        return;
    }
    // A second choice of the menu entry during a scan is ignored, so the running scan keeps its
    // list.
    if (m_forecourt.scanning())
        return;
    std::vector<int> all;
    for (int a = wire::kFirstAddress; a <= wire::kLastAddress; ++a)
        all.push_back(a);
    m_forecourt.startScan(all);
    // Set after the start and still in time, because scanDone() is put off through a zero timer
    // and cannot run before this method returns.
    m_offerFound = true;
    if (m_take)
        m_take->setEnabled(false);
    refresh();
}

// Reached from the menu, from the question in scanDone() and from "scan take". The found addresses
// replace the whole polled list; they are not added to it.
void ForecourtPart::takeFound()
{
    std::vector<int> found;
    for (const ConsoleForecourt::Found &f : m_forecourt.scanFound())
        found.push_back(f.address);
    // With nobody found or a scan under way the present list is kept, without a message. The "scan
    // take" verb checks both cases itself beforehand, so its "ok" is not given for a list left
    // unchanged.
    if (found.empty() || m_forecourt.scanning())
        return;
    m_forecourt.setAddresses(found);
    // The port may have been opened long before this list existed, so the forecourt is told of it
    // again once it has the new addresses.
    if (m_portOpen())
        m_forecourt.portOpened();
    refresh();
}

QString ForecourtPart::foundText() const
{
    QStringList found;
    for (const ConsoleForecourt::Found &f : m_forecourt.scanFound())
        found << QStringLiteral("%1 (%2)").arg(QString::fromStdString(wire::addressText(f.address)),
                                               QString::fromUtf8(wire::stateName(f.state)));
    return found.isEmpty() ? QStringLiteral("никто не ответил") : found.join(QStringLiteral(", "));
}

// Runs after every scan, whoever started it: the log line and the menu entry follow in both cases,
// the question only for the menu's.
void ForecourtPart::scanDone()
{
    const QString text = QStringLiteral("Поиск колонок: ") + foundText();
    m_log.appendLines(text.toStdString());
    if (m_take)
        m_take->setEnabled(!m_forecourt.scanFound().empty());
    refresh();
    // A user who looked for the dispensers from the menu is offered them at once; a script takes
    // them with "scan take" when it wants them.
    if (std::exchange(m_offerFound, false) && !m_forecourt.scanFound().empty()) {
        // The flag was cleared in the condition even if nobody answered, so one scan from the menu
        // leads to one question at most.
        Dialogs::runHandler(&m_window, [this] {
            if (Dialogs::question(
                    &m_window,
                    QStringLiteral("Найдены колонки: %1. Опрашивать их?").arg(foundText())))
                takeFound();
        });
    }
}

// The selection is made before refresh(), which reads it back to move the list and the strip's
// marked row.
void ForecourtPart::select(int address)
{
    m_forecourt.select(address);
    refresh();
}

// Can be called at any time and repeatedly, since it takes everything from the forecourt and
// changes nothing there.
void ForecourtPart::refresh()
{
    // On a forecourt the list selects among the dispensers polled, also while polling.
    if (m_forecourt.active())
        m_addressList->setEnabled(true);
    // The list's index is the address less one: dispenser 4 is at index 3. Without an active
    // forecourt the list is left alone, as it then names the panel's one dispenser itself.
    if (m_forecourt.active() && m_addressList->currentIndex() + 1 != m_forecourt.selected()) {
        // Without the blocker, moving the list from here would look like a choice by the operator
        // to whatever listens to its signals.
        const QSignalBlocker quiet(m_addressList);
        m_addressList->setCurrentIndex(m_forecourt.selected() - 1);
    }
    // The window keeps to the right of the screen, the dispenser's to the left.
    placeStrip(*m_strip, *m_menuBar, m_clientSize,
               m_forecourt.active() && m_forecourt.addresses().size() > 1, ScreenSide::Right);
    // The rows are built only for a strip that is showing; placeStrip() has just been given the
    // condition for it.
    if (m_strip->isHidden())
        return;
    std::vector<AddressStrip::Row> rows;
    // A position among the rows, not an address: with 2, 5 and 7 polled and 5 selected it is 1. It
    // stays 0 if no station matches.
    int selected = 0;
    for (const ConsoleForecourt::Station &s : m_forecourt.stations()) {
        // Tested before the row is added, so the size so far is the index this row will get.
        if (s.address == m_forecourt.selected())
            selected = int(rows.size());
        AddressStrip::Row row;
        row.address = s.address;
        row.state = QString::fromUtf8(wire::stateName(s.state.PumpState));
        row.lampKind = s.lamp.first;
        row.lampState = s.lamp.second;
        row.volume = QString::fromStdString(s.volume);
        row.amount = QString::fromStdString(s.amount);
        row.silent = s.silent();
        rows.push_back(row);
    }
    m_strip->setRows(rows, selected);
}

// Returns the answer's lines, or nullopt for a verb that is not handled here, which is different
// from a refusal: that is thrown as std::invalid_argument. The checks of a verb come before its
// change, so a refused command leaves the forecourt as it was.
std::optional<QStringList> ForecourtPart::command(const QString &verb, const QString &rest)
{
    // A text quoted back in an error is cut, as the control channel cuts its own.
    const std::string quoted = wire::cutForQuoting(rest.toStdString());
    const auto addressOf = [&rest](wire::EmptyAddress empty) {
        return wire::parseAddress(rest.toStdString(), empty);
    };
    const auto addressString = [](int address) {
        return QString::fromStdString(wire::addressText(address));
    };
    const int one = m_addressList->currentIndex() + 1; // the panel's one dispenser
    if (verb == QStringLiteral("dispensers")) {
        QStringList out;
        // With no forecourt active the single dispenser's state comes from the core, under the
        // address the list shows.
        if (!m_forecourt.active())
            out << addressString(one) + u' ' + wire::stateName(m_core.PumpState);
        for (const ConsoleForecourt::Station &s : m_forecourt.stations())
            out << addressString(s.address) + u' ' + wire::stateName(s.state.PumpState)
                    + (s.silent() ? QStringLiteral(" silent") : QString());
        // The closing dot lets a script see the end of an answer whose number of lines varies.
        out << QStringLiteral(".");
        return out;
    }
    if (verb == QStringLiteral("select")) {
        const int shown = m_forecourt.active() ? m_forecourt.selected() : one;
        if (rest.isEmpty())
            return QStringList{addressString(shown)};
        const int address = addressOf(wire::EmptyAddress::Refused);
        // Changing the panel under an open modal box is refused; asking for the address, answered
        // above, still works.
        if (QApplication::activeModalWidget())
            throw std::invalid_argument("a box is open");
        // Selecting the address already shown is accepted without asking the forecourt, so it
        // works for a single dispenser too.
        if (address != shown && !m_forecourt.refuseSelecting(address).empty())
            throw std::invalid_argument("no dispenser at address " + quoted);
        select(address);
        return QStringList{QStringLiteral("ok")};
    }
    if (verb == QStringLiteral("add")) {
        int address = addressOf(wire::EmptyAddress::NextFree);
        if (address == wire::kNextFreeAddress) {
            const std::vector<int> taken =
                m_forecourt.active() ? m_forecourt.addresses() : std::vector<int>{one};
            // Takes the lowest address not in use and stops there: with 1, 2 and 4 taken it gives
            // 3.
            for (int a = wire::kFirstAddress; a <= wire::kLastAddress && address == 0; ++a) {
                if (std::find(taken.begin(), taken.end(), a) == taken.end())
                    address = a;
            }
            if (address == 0)
                throw std::invalid_argument("all addresses are taken");
        }
        if (!m_forecourt.refuseAdding(address).empty())
            throw std::invalid_argument("address " + quoted + " is taken");
        m_forecourt.add(address);
        refresh();
        // The address is answered instead of "ok", since a script that gave none has to learn
        // which one was chosen.
        return QStringList{addressString(address)};
    }
    if (verb == QStringLiteral("scan")) {
        // Both words read the result of the last scan, so they are refused until it has finished.
        // They do not need the port to be open.
        if (rest == QStringLiteral("found") || rest == QStringLiteral("take")) {
            if (m_forecourt.scanning())
                throw std::invalid_argument("the scan is still running");
            if (rest == QStringLiteral("take")) {
                if (m_forecourt.scanFound().empty())
                    throw std::invalid_argument("no dispenser was found");
                takeFound();
                return QStringList{QStringLiteral("ok")};
            }
            QStringList out;
            for (const ConsoleForecourt::Found &f : m_forecourt.scanFound())
                out << addressString(f.address) + u' ' + wire::stateName(f.state);
            out << QStringLiteral(".");
            return out;
        }
        if (!m_portOpen())
            throw std::invalid_argument("the port is closed");
        if (m_forecourt.scanning())
            throw std::invalid_argument("the scan is still running");
        // Parsed before the scan starts, so a malformed list throws with the earlier state
        // untouched.
        const std::vector<int> list =
            wire::parseAddressList(rest.isEmpty() ? std::string("1-13") : rest.toStdString());
        m_forecourt.startScan(list);
        m_offerFound = false;
        if (m_take)
            m_take->setEnabled(false);
        refresh();
        // Confirms the start only; the script asks for the outcome later with "scan found".
        return QStringList{QStringLiteral("ok")};
    }
    if (verb == QStringLiteral("backoff")) {
        if (rest.isEmpty())
            return QStringList{QStringLiteral("%1 %2")
                                   .arg(m_forecourt.missesToBackOff())
                                   .arg(m_forecourt.backOffEvery())};
        // Empty parts are skipped, so extra spaces between the numbers do no harm.
        const QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
        bool ok1 = false, ok2 = false;
        // With any count of words but two, both flags stay false and the check below refuses the
        // text, as it does for words that are not numbers.
        const int misses = words.size() == 2 ? words[0].toInt(&ok1) : 0;
        const int every = words.size() == 2 ? words[1].toInt(&ok2) : 0;
        if (!ok1 || !ok2 || misses < 1 || every < 1
            || misses > ConsoleForecourt::kMostMissesToBackOff
            || every > ConsoleForecourt::kMostBackOffEvery)
            throw std::invalid_argument("not two numbers from 1 to "
                                        + std::to_string(ConsoleForecourt::kMostBackOffEvery)
                                        + ": \"" + quoted + '"');
        m_forecourt.setBackOff(misses, every);
        // The change did not come from the menus, so their checks have to be moved here.
        showBackOff();
        return QStringList{QStringLiteral("ok")};
    }
    if (verb == QStringLiteral("remove")) {
        const int address = addressOf(wire::EmptyAddress::Refused);
        // The last dispenser is refused in two forms: the only entry of an active forecourt, or
        // the list's address when none is active. Both are tested before refuseRemoving() so that
        // the script gets this reason and not the one about a missing address.
        if (m_forecourt.active() && m_forecourt.addresses().size() == 1
            && m_forecourt.addresses().front() == address)
            throw std::invalid_argument("the last dispenser stays");
        if (!m_forecourt.active() && address == one)
            throw std::invalid_argument("the last dispenser stays");
        if (!m_forecourt.refuseRemoving(address).empty())
            throw std::invalid_argument("no dispenser at address " + quoted);
        m_forecourt.remove(address);
        refresh();
        return QStringList{QStringLiteral("ok")};
    }
    return std::nullopt;
}

// The help rows for the verbs command() compares against; a verb added or renamed there needs its
// row changed here. Being static, it can be asked without a window.
QList<VerbHelp> ForecourtPart::verbs()
{
    return {
        {QStringLiteral("dispensers"), QString(),
         QStringLiteral("a line per dispenser polled, its address and the state it reported "
                        "(\"silent\" after it when it has stopped answering), then \".\"")},
        {QStringLiteral("select"), QStringLiteral("[N]"),
         QStringLiteral("puts dispenser N on the panel; alone, answers the address on the panel")},
        {QStringLiteral("add"), QStringLiteral("[N]"),
         QStringLiteral("polls dispenser N as well, or the lowest address not polled; answers its "
                        "address")},
        {QStringLiteral("remove"), QStringLiteral("N"),
         QStringLiteral("stops polling dispenser N, also while the port is open (the last one "
                        "stays)")},
        {QStringLiteral("backoff"), QStringLiteral("[MISSES EVERY]"),
         QStringLiteral("a dispenser that misses MISSES replies in a row is polled every EVERY-th "
                        "round until it answers (each 1 to 1000; 3 8 at start); alone, answers "
                        "the two")},
        {QStringLiteral("scan"), QStringLiteral("[LIST|found|take]"),
         QStringLiteral("one status request to each address of LIST (1-13 when not given) on the "
                        "open port; found: who answered, a line each with the state, then \".\"; "
                        "take: polls those")},
    };
}

} // namespace console
