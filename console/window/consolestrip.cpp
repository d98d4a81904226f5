/*
 * Shows a column of clickable rows that setRows brings in step with the list it is given: it grows
 * or shrinks the set of row widgets, then rewrites the texts that differ. Rows are matched by
 * position, so one widget can come to stand for another address. A click does not move the
 * selection; it passes the row's address to onSelect, and the pressed look changes with a later
 * setRows.
 */
#include "console/window/consolestrip.h"

#include "link/protocol.h"
#include "widgets/advled.h"
#include "widgets/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace console {

namespace {

constexpr int kRowHeight = 26;

} // namespace

ConsoleStrip::ConsoleStrip(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ConsoleStrip"));
    setFrameShape(QFrame::StyledPanel);

    auto *title = new QLabel(QStringLiteral("Опрашиваемые колонки"), this);
    setBold(title);
    title->setAlignment(Qt::AlignCenter);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(title);
    layout->addLayout(m_rows);
    layout->addStretch(1);
}

ConsoleStrip::Entry ConsoleStrip::makeEntry()
{
    // addressValue starts at 0, so the first setRows finds any other address different and writes
    // the label and the object name.
    Entry e{};
    e.button = new QPushButton(this);
    e.button->setCheckable(true);
    e.button->setAutoDefault(false);
    e.button->setFocusPolicy(Qt::ClickFocus);
    e.button->setFixedHeight(kRowHeight);
    e.button->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: 1px solid #b8c4d8;"
                       " border-radius: 4px; background: #f4f6fa; }"
                       "QPushButton:checked { background: #cfe0ff; border-color: #3b6fd0; }"
                       "QPushButton:hover:!checked { background: #e6ecf6; }"
                       "QPushButton[silent=\"true\"] QLabel { color: #9098a4; }"));
    // The labels and the lamp lie in a layout inside the button, so the whole row presses as one.
    auto *row = new QHBoxLayout(e.button);
    row->setContentsMargins(6, 1, 6, 1);
    row->setSpacing(5);
    e.address = new QLabel(e.button);
    setBold(e.address);
    e.lamp = new AdvLed(e.button);
    e.lamp->setFixedSize(14, 14);
    e.state = new QLabel(e.button);
    e.volume = new QLabel(e.button);
    e.amount = new QLabel(e.button);
    for (QLabel *l : {e.volume, e.amount}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setMinimumWidth(50);
    }
    // Without this the labels and the lamp would be the mouse's target instead of the button
    // beneath them.
    for (QWidget *w :
         std::initializer_list<QWidget *>{e.address, e.lamp, e.state, e.volume, e.amount})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(e.address);
    row->addWidget(e.lamp);
    row->addWidget(e.state, 1);
    row->addWidget(e.volume);
    row->addWidget(e.amount);
    // The handler keeps the button's pointer and looks the address up at the click: the row may
    // stand for another address by then, and entries move when the vector grows.
    connect(e.button, &QPushButton::clicked, this, [this, button = e.button] {
        for (const Entry &entry : m_entries) {
            if (entry.button == button) {
                // The pressed row stays pressed until the panel says otherwise.
                entry.button->setChecked(!entry.button->isChecked());
                if (onSelect)
                    onSelect(entry.addressValue);
                // onSelect may lead back to setRows, which can resize m_entries, so the loop must
                // not go on after the call.
                return;
            }
        }
    });
    m_rows->addWidget(e.button);
    return e;
}

void ConsoleStrip::setRows(const std::vector<Row> &rows, int selected)
{
    while (m_entries.size() > rows.size()) {
        // Deleting the button also deletes the labels, lamp and layout it owns, and takes the row
        // out of m_rows.
        delete m_entries.back().button;
        m_entries.pop_back();
    }
    while (m_entries.size() < rows.size())
        m_entries.push_back(makeEntry());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Entry &e = m_entries[i];
        const Row &r = rows[i];
        const QString address = QString::fromStdString(wire::addressText(r.address));
        if (e.addressValue != r.address) {
            e.addressValue = r.address;
            e.address->setText(address);
            e.button->setObjectName(QStringLiteral("Dispenser") + address);
        }
        const QString state = r.silent ? kSilentText : r.state;
        if (e.state->text() != state)
            e.state->setText(state);
        if (e.volume->text() != r.volume)
            e.volume->setText(r.volume);
        if (e.amount->text() != r.amount)
            e.amount->setText(r.amount);
        e.lamp->setKind(r.lampKind);
        e.lamp->setState(r.silent ? wire::lsOff : r.lampState);
        // A new button has no such property, which reads as false, so a row that answers skips the
        // restyling.
        if (e.button->property("silent").toBool() != r.silent) {
            e.button->setProperty("silent", r.silent);
            // The style sheet reads the property only when it is applied again.
            e.button->setStyleSheet(e.button->styleSheet());
        }
        // setChecked does not raise clicked, so an update never calls onSelect. An index outside
        // the list, such as -1, leaves no row pressed.
        e.button->setChecked(int(i) == selected);
    }
}

} // namespace console
