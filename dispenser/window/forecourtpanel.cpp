// The forecourt side of the dispenser window: the dispensers on the line, the one on the panel,
// the strip that lists them, and the control commands that name them.

#include "dispenser/window/dispenserwindow.h"

#include "widgets/advled.h"
#include "widgets/dialogs.h"
#include "link/exchangelog.h"
#include "dispenser/window/faultwindow.h"
#include "dispenser/window/forecourtstrip.h"
#include "serial/protocoltimer.h"
#include "widgets/segmentdisplay.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace dispenser {

namespace {

QString stateName(std::int32_t state)
{
    const char *name = wire::stateName(state);
    return *name ? QString::fromLatin1(name) : QString::number(state);
}

} // namespace

void TForm1::showOpened(PanelState &panel)
{
    panel.volume = kZeroTotal;
    panel.amount = kZeroTotal;
    panel.lampKind = wire::lkGreenLight;
    panel.lampState = wire::lsOn;
}

TForm1::Post &TForm1::addPost(int address)
{
    PanelState panel = m_posts.empty() ? PanelState{} : m_design;
    panel.address = address;
    // A dispenser joining an open line starts as the others did when the port opened.
    if (Connected)
        showOpened(panel);
    Post post;
    post.stored = std::make_unique<StoredPanel>(panel, m_decimalSeparator);
    // The first dispenser's timers keep the names of the single dispenser's.
    const QString suffix =
        m_posts.empty() ? QString() : u'_' + QString::fromStdString(addressText(address));
    const auto timer = [this](const QString &name) {
        auto *t = new ProtocolTimer(this);
        t->setObjectName(name);
        return t;
    };
    post.authorisation = timer(QStringLiteral("Timer2") + suffix);
    post.startDelay = timer(QStringLiteral("Timer3") + suffix);
    post.reply = timer(QStringLiteral("ReplyTimer") + suffix);
    DispenserCore *core = &m_forecourt->add(*post.stored, *post.authorisation, *post.startDelay);
    post.core = core;
    core->setReplyTimer(*post.reply);
    post.authorisation->OnTimer = [this, core] {
        Dialogs::runHandler(this, [core] { core->Timer2Timer(); });
        afterEvent();
    };
    post.startDelay->OnTimer = [this, core] {
        Dialogs::runHandler(this, [core] { core->Timer3Timer(); });
        afterEvent();
    };
    post.reply->OnTimer = [this, core] {
        Dialogs::runHandler(this, [core] { core->ReplyTimerTimer(); });
    };
    if (Connected) {
        core->prepareOpening(panel.increment);
        core->portOpened();
    }
    const auto at = std::find_if(m_posts.begin(), m_posts.end(), [address](const Post &p) {
        return p.core->panel().address() > address;
    });
    return *m_posts.insert(at, std::move(post));
}

TForm1::Post *TForm1::postAt(int address)
{
    for (Post &post : m_posts) {
        if (post.core->panel().address() == address)
            return &post;
    }
    return nullptr;
}

TForm1::Post &TForm1::shownPost()
{
    return *std::find_if(m_posts.begin(), m_posts.end(),
                         [this](const Post &p) { return p.core == m_core; });
}

void TForm1::setAddresses(const std::vector<int> &addresses)
{
    if (addresses.empty() || Connected)
        return;
    for (int a : addresses) {
        if (!postAt(a))
            addDispenser(a);
    }
    showDispenser(addresses.front());
    while (m_posts.size() > addresses.size()) {
        const auto extra = std::find_if(m_posts.begin(), m_posts.end(), [&](const Post &p) {
            return std::find(addresses.begin(), addresses.end(), p.core->panel().address())
                == addresses.end();
        });
        removeDispenser(extra->core->panel().address());
    }
}

bool TForm1::showDispenser(int address)
{
    Post *post = postAt(address);
    if (!post)
        return false;
    if (post->core == m_core)
        return true;
    Post &old = shownPost();
    old.stored->state = capturePanel();
    old.core->setPanel(*old.stored);
    m_core = post->core;
    showPanel(post->stored->state);
    m_core->setPanel(*this);
    // The tool windows follow the dispenser on show.
    if (m_faults) {
        const bool visible = m_faults->isVisible();
        delete m_faults;
        m_faults = nullptr;
        if (visible)
            showFaults();
    }
    refreshStrip();
    return true;
}

int TForm1::addDispenser(int address)
{
    if (address == 0)
        address = m_forecourt->freeAddress();
    if (address < kFirstAddress || address > kLastAddress || postAt(address))
        return 0;
    addPost(address);
    refreshStrip();
    return address;
}

QString TForm1::removeDispenser(int address)
{
    Post *post = postAt(address);
    if (!post)
        return QStringLiteral("Колонки с адресом %1 нет.").arg(address);
    if (Connected)
        return QStringLiteral("Колонку можно удалить только при отключённом порте.");
    if (m_posts.size() == 1)
        return QStringLiteral("Последняя колонка остаётся.");
    if (post->core == m_core) {
        // Another one goes on show first: the next, or the one before the last.
        const Post &neighbour = post == &m_posts.back() ? post[-1] : post[1];
        showDispenser(neighbour.core->panel().address());
        post = postAt(address);
    }
    const Post gone = std::move(*post);
    m_posts.erase(m_posts.begin() + (post - m_posts.data()));
    m_forecourt->remove(*gone.core);
    delete gone.authorisation;
    delete gone.startDelay;
    delete gone.reply;
    showFaultsActive();
    refreshStrip();
    return {};
}

PanelState TForm1::capturePanel() const
{
    PanelState panel;
    panel.address = address();
    panel.nozzle = nozzle();
    for (int i = 0; i < 4; ++i)
        panel.parameters[std::size_t(i)] = parameterText(i);
    panel.increment = Edit1->text().toStdString();
    panel.volume = LEDNumber1->caption().toStdString();
    panel.amount = LEDNumber2->caption().toStdString();
    panel.price = LEDNumber3->caption().toStdString();
    panel.authorisedLabel = !Label9->isHidden();
    panel.stopLabel = !Label10->isHidden();
    panel.lampKind = AdvLed1->kind();
    panel.lampState = AdvLed1->state();
    panel.nozzleCaption = Button5->text().toStdString();
    return panel;
}

void TForm1::showPanel(const PanelState &panel)
{
    {
        // The address of the dispenser shown, not a choice made by the user.
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->setCurrentIndex(panel.address - 1);
        m_addressIndex = panel.address - 1;
    }
    ComboBox2->setCurrentIndex(panel.nozzle);
    for (int i = 0; i < 4; ++i)
        setParameterText(i, panel.parameters[std::size_t(i)]);
    Edit1->setText(QString::fromStdString(panel.increment));
    showTotals(panel.volume, panel.amount, panel.price);
    setStateLabels(panel.authorisedLabel, panel.stopLabel);
    setLamp(panel.lampKind, panel.lampState);
    setNozzleButtonCaption(panel.nozzleCaption);
}

void TForm1::ComboBox1Change()
{
    const int wanted = ComboBox1->currentIndex() + 1;
    const Post *owner = nullptr;
    for (const Post &post : m_posts) {
        if (post.core != m_core && post.core->panel().address() == wanted)
            owner = &post;
    }
    if (!owner) {
        m_addressIndex = ComboBox1->currentIndex();
        // Keep the order of the strip by address.
        std::stable_sort(m_posts.begin(), m_posts.end(), [](const Post &a, const Post &b) {
            return a.core->panel().address() < b.core->panel().address();
        });
        refreshStrip();
        return;
    }
    {
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->setCurrentIndex(m_addressIndex);
    }
    Dialogs::message(this,
                     QStringLiteral("Адрес %1 уже занят другой колонкой.")
                         .arg(QString::fromStdString(addressText(wanted))));
}

void TForm1::afterEvent()
{
    showFaultsActive();
    refreshStrip();
}

void TForm1::refreshStrip()
{
    if (!m_strip)
        return;
    placeStrip(m_posts.size() > 1);
    if (m_strip->isHidden())
        return;
    std::vector<ForecourtStrip::Row> rows;
    int shown = 0;
    for (const Post &post : m_posts) {
        const bool onShow = post.core == m_core;
        if (onShow)
            shown = int(rows.size());
        const PanelState &panel = post.stored->state;
        rows.push_back({post.core->panel().address(), stateName(post.core->State),
                        onShow ? AdvLed1->kind() : panel.lampKind,
                        onShow ? AdvLed1->state() : panel.lampState});
    }
    m_strip->setRows(rows, shown);
    m_strip->removeButton()->setEnabled(!Connected);
}

void TForm1::placeStrip(bool shown)
{
    if (shown == m_strip->isVisibleTo(this))
        return;
    // The panel keeps its controls where they are, beside the strip: everything moves right by
    // the strip's width and the window grows by as much, as it grew by the menu bar's height.
    const int dx = shown ? ForecourtStrip::kWidth : -ForecourtStrip::kWidth;
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child != m_menuBar && child != m_strip && !child->isWindow())
            child->move(child->x() + dx, child->y());
    }
    const int top = m_menuBar->height();
    const int width = kClientWidth + (shown ? ForecourtStrip::kWidth : 0);
    m_menuBar->setGeometry(0, 0, width, top);
    m_strip->setGeometry(4, top + 8, ForecourtStrip::kWidth - 6, kClientHeight - 14);
    m_strip->setVisible(shown);
    setFixedSize(width, kClientHeight + top);
    // The window grows to the left where the screen has room, so that it keeps clear of the
    // console's window beside it.
    if (const QScreen *screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        const int x =
            std::clamp(this->x() - dx, room.left(), qMax(room.left(), room.right() - width));
        move(x, y());
    }
}

// "fault …" acts on the dispenser on show; "fault … address N" on the one at address N.
QStringList TForm1::faultCommand(const QString &rest)
{
    QStringList parts = rest.split(u' ', Qt::SkipEmptyParts);
    DispenserCore *target = m_core;
    if (parts.size() >= 2 && parts[parts.size() - 2] == QStringLiteral("address")) {
        bool ok = false;
        const int address = parts.last().toInt(&ok);
        Post *post = ok ? postAt(address) : nullptr;
        if (!post)
            throw std::invalid_argument("no dispenser at address " + parts.last().toStdString());
        target = post->core;
        parts.resize(parts.size() - 2);
    }
    std::vector<std::string> words;
    for (const QString &w : parts)
        words.push_back(w.toStdString());
    QStringList out;
    for (const std::string &line : runFaultCommand(target->faults, words))
        out << QString::fromStdString(line);
    showFaultsActive();
    return out;
}

std::optional<QStringList> TForm1::forecourtCommand(const QString &verb, const QString &rest)
{
    const auto addressOf = [&rest](bool optional) {
        if (optional && rest.isEmpty())
            return 0;
        bool ok = false;
        const int address = rest.toInt(&ok);
        if (!ok || address < kFirstAddress || address > kLastAddress)
            throw std::invalid_argument("not an address (1-13): \"" + rest.toStdString() + '"');
        return address;
    };
    if (verb == QStringLiteral("dispensers")) {
        QStringList out;
        for (const Post &post : m_posts)
            out << QString::fromStdString(addressText(post.core->panel().address())) + u' '
                    + stateName(post.core->State);
        out << QStringLiteral(".");
        return out;
    }
    if (verb == QStringLiteral("select")) {
        if (rest.isEmpty())
            return QStringList{QString::fromStdString(addressText(address()))};
        const int address = addressOf(false);
        if (QApplication::activeModalWidget())
            throw std::invalid_argument("a box is open");
        if (!showDispenser(address))
            throw std::invalid_argument("no dispenser at address " + rest.toStdString());
        return QStringList{QStringLiteral("ok")};
    }
    if (verb == QStringLiteral("add")) {
        const int wanted = addressOf(true);
        const int added = addDispenser(wanted);
        if (added == 0)
            throw std::invalid_argument(wanted ? "address " + rest.toStdString() + " is taken"
                                               : std::string("all addresses are taken"));
        return QStringList{QString::fromStdString(addressText(added))};
    }
    if (verb == QStringLiteral("remove")) {
        const int address = addressOf(false);
        if (!postAt(address))
            throw std::invalid_argument("no dispenser at address " + rest.toStdString());
        if (Connected)
            throw std::invalid_argument("the port is open");
        if (m_posts.size() == 1)
            throw std::invalid_argument("the last dispenser stays");
        removeDispenser(address);
        return QStringList{QStringLiteral("ok")};
    }
    return std::nullopt;
}

} // namespace dispenser
