/*
 * Shows one row per dispenser from the snapshots passed to setRows. That method fits the number of
 * entries to the rows, then goes through them in order and updates the widgets made by makeEntry.
 * A press travels the other way: the row's handler finds its entry and passes the address to
 * onSelect, leaving the choice of pressed row to the next setRows call. The options given at
 * construction decide which widgets exist, so both methods test the same flags.
 */
#include "widgets/addressstrip.h"

#include "link/protocol.h"
#include "widgets/advled.h"
#include "widgets/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// A row with the figures carries five columns: it is packed tighter, with a smaller lamp, so
// that they fit beside one another.
struct RowLook
{
    int height;
    int margin; // above and below
    int spacing;
    int lamp;
};
// Both looks leave 24 pixels between the margins: 28 - 2 * 2 and 26 - 2 * 1.
constexpr RowLook kPlainRow{28, 2, 6, 16};
constexpr RowLook kFiguresRow{26, 1, 5, 14};

} // namespace

AddressStrip::AddressStrip(QWidget *parent, Options options)
    : QFrame(parent)
    , m_options(std::move(options))
{
    setObjectName(m_options.objectName);
    setFrameShape(QFrame::StyledPanel);

    auto *title = new QLabel(m_options.title, this);
    setBold(title);
    title->setAlignment(Qt::AlignCenter);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(6, 6, 6, 6);
    m_layout->setSpacing(6);
    m_layout->addWidget(title);
    m_layout->addLayout(m_rows);
    // The stretch keeps the rows at the top. The button layout is added after it, so the buttons
    // sit at the bottom edge.
    m_layout->addStretch(1);
}

QPushButton *AddressStrip::addButton(const QString &objectName, const QString &text,
                                     const QString &toolTip)
{
    // The layout is made with the first button, so a strip without buttons has no empty row and no
    // extra spacing.
    if (!m_buttons) {
        m_buttons = new QHBoxLayout;
        m_buttons->setSpacing(4);
        m_layout->addLayout(m_buttons);
    }
    auto *b = new QPushButton(text, this);
    b->setObjectName(objectName);
    b->setToolTip(toolTip);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::ClickFocus);
    m_buttons->addWidget(b);
    return b;
}

AddressStrip::Entry AddressStrip::makeEntry()
{
    const RowLook &look = m_options.figures ? kFiguresRow : kPlainRow;
    // Zeroing the entry leaves volume and amount null when figures is off, so they may be touched
    // only under that option.
    Entry e{};
    e.button = new QPushButton(this);
    e.button->setCheckable(true);
    e.button->setAutoDefault(false);
    e.button->setFocusPolicy(Qt::ClickFocus);
    // The button has no text of its own and its size hint does not count the labels laid out
    // inside it, so the height is set by hand.
    e.button->setFixedHeight(look.height);
    QString style =
        QStringLiteral("QPushButton { text-align: left; border: 1px solid #b8c4d8;"
                       " border-radius: 4px; background: #f4f6fa; }"
                       "QPushButton:checked { background: #cfe0ff; border-color: #3b6fd0; }"
                       "QPushButton:hover:!checked { background: #e6ecf6; }");
    if (m_options.silence)
        style += QStringLiteral("QPushButton[silent=\"true\"] QLabel { color: #9098a4; }");
    e.button->setStyleSheet(style);
    auto *row = new QHBoxLayout(e.button);
    row->setContentsMargins(6, look.margin, 6, look.margin);
    row->setSpacing(look.spacing);
    e.address = new QLabel(e.button);
    setBold(e.address);
    e.lamp = new AdvLed(e.button);
    e.lamp->setFixedSize(look.lamp, look.lamp);
    e.state = new QLabel(e.button);
    std::vector<QWidget *> parts{e.address, e.lamp, e.state};
    if (m_options.figures) {
        e.volume = new QLabel(e.button);
        e.amount = new QLabel(e.button);
        for (QLabel *l : {e.volume, e.amount}) {
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Each row has its own layout, so a common minimum width is what lines the figures up
            // from row to row.
            l->setMinimumWidth(50);
            parts.push_back(l);
        }
    }
    // The row is one button: its labels let the clicks through to it.
    for (QWidget *w : parts)
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(e.address);
    row->addWidget(e.lamp);
    row->addWidget(e.state, 1);
    if (m_options.figures) {
        row->addWidget(e.volume);
        row->addWidget(e.amount);
    }
    // The handler holds the button, not an index or address: setRows may give the same button
    // another address, and growing m_entries moves the entries.
    connect(e.button, &QPushButton::clicked, this, [this, button = e.button] {
        for (const Entry &entry : m_entries) {
            if (entry.button == button) {
                // The pressed row stays pressed until the window says otherwise.
                entry.button->setChecked(!entry.button->isChecked());
                if (onSelect)
                    onSelect(entry.addressValue);
                // The callback may lead to setRows, which changes m_entries, so the loop must not
                // go on after it.
                return;
            }
        }
    });
    m_rows->addWidget(e.button);
    return e;
}

void AddressStrip::setRows(const std::vector<Row> &rows, int shown)
{
    while (m_entries.size() > rows.size()) {
        // Deleting the button takes its labels, lamp and inner layout with it, and removes it from
        // m_rows.
        delete m_entries.back().button;
        m_entries.pop_back();
    }
    while (m_entries.size() < rows.size())
        m_entries.push_back(makeEntry());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Entry &e = m_entries[i];
        const Row &r = rows[i];
        const bool silent = m_options.silence && r.silent;
        const QString address = QString::fromStdString(wire::addressText(r.address));
        if (e.addressValue != r.address) {
            e.addressValue = r.address;
            e.address->setText(address);
            e.button->setObjectName(QStringLiteral("Dispenser") + address);
        }
        const QString state = silent ? kSilentText : r.state;
        if (e.state->text() != state)
            e.state->setText(state);
        if (m_options.figures) {
            if (e.volume->text() != r.volume)
                e.volume->setText(r.volume);
            if (e.amount->text() != r.amount)
                e.amount->setText(r.amount);
        }
        e.lamp->setKind(r.lampKind);
        e.lamp->setState(silent ? wire::lsOff : r.lampState);
        // A new button has no such property, which reads as false, so a row that answers from the
        // start skips the costly restyling.
        if (m_options.silence && e.button->property("silent").toBool() != silent) {
            e.button->setProperty("silent", silent);
            // The style sheet reads the property only when it is applied again.
            e.button->setStyleSheet(e.button->styleSheet());
        }
        // With shown = 1 the second row is pressed; a value outside the rows, such as -1, leaves
        // none pressed.
        e.button->setChecked(int(i) == shown);
    }
}
