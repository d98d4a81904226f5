/*
 * Shows one checkable button per dispenser and reports a press through onSelect, without changing
 * the pressed row by itself. The caller hands setRows() the whole list each time; entries are
 * reused by position, so buttons are made or deleted only at the end of the list. After a press
 * the new row looks pressed once the caller has passed its index to setRows().
 */
#include "dispenser/window/forecourtstrip.h"

#include "widgets/advled.h"
#include "widgets/controls.h"
#include "dispenser/forecourt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace dispenser {

namespace {

constexpr int kRowHeight = 28;

} // namespace

ForecourtStrip::ForecourtStrip(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ForecourtStrip"));
    setFrameShape(QFrame::StyledPanel);

    auto *title = new QLabel(QStringLiteral("Колонки на линии"), this);
    setBold(title);
    title->setAlignment(Qt::AlignCenter);

    m_add = new QPushButton(QStringLiteral("Добавить"), this);
    m_add->setObjectName(QStringLiteral("AddDispenser"));
    m_add->setToolTip(QStringLiteral("Добавить колонку со следующим свободным адресом"));
    m_remove = new QPushButton(QStringLiteral("Удалить"), this);
    m_remove->setObjectName(QStringLiteral("RemoveDispenser"));
    m_remove->setToolTip(QStringLiteral("Удалить показанную колонку (при отключённом порте)"));
    // Without auto-default the Enter key in a dialog does not press them, and click focus keeps
    // them out of the Tab order.
    for (QPushButton *b : {m_add, m_remove}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::ClickFocus);
    }

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(title);
    layout->addLayout(m_rows);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

ForecourtStrip::Entry ForecourtStrip::makeEntry()
{
    // addressValue starts at 0, so a new entry gets its address text in the first setRows() as
    // long as that address is not 0.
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
                       "QPushButton:hover:!checked { background: #e6ecf6; }"));
    auto *row = new QHBoxLayout(e.button);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    e.address = new QLabel(e.button);
    setBold(e.address);
    e.lamp = new AdvLed(e.button);
    e.lamp->setFixedSize(16, 16);
    e.state = new QLabel(e.button);
    // The labels and the lamp lie over the button, so they let the mouse through and the press
    // reaches it.
    for (QWidget *w : std::initializer_list<QWidget *>{e.address, e.lamp, e.state})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(e.address);
    row->addWidget(e.lamp);
    row->addWidget(e.state, 1);
    // Captures the button, not the entry: an entry moves in memory as m_entries grows, and its
    // address changes when setRows() reuses it.
    connect(e.button, &QPushButton::clicked, this, [this, button = e.button] {
        for (const Entry &entry : m_entries) {
            if (entry.button == button) {
                // The pressed row stays pressed until the panel says otherwise.
                entry.button->setChecked(!entry.button->isChecked());
                if (onSelect)
                    onSelect(entry.addressValue);
                // onSelect may lead to setRows() and so change m_entries, so the loop must not go
                // on after it.
                return;
            }
        }
    });
    m_rows->addWidget(e.button);
    return e;
}

void ForecourtStrip::setRows(const std::vector<Row> &rows, int shown)
{
    while (m_entries.size() > rows.size()) {
        // Deleting the button takes its labels, lamp and row layout along, as its children.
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
        if (e.state->text() != r.state)
            e.state->setText(r.state);
        e.lamp->setKind(r.lampKind);
        e.lamp->setState(r.lampState);
        // setChecked() does not emit clicked, so this cannot call onSelect. A `shown` outside the
        // rows leaves none pressed.
        e.button->setChecked(int(i) == shown);
    }
}

} // namespace dispenser
