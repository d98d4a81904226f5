#include "widgets/radiogroup.h"

#include "link/error.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

#include <string>

RadioGroup::RadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent)
    : QGroupBox(title, parent)
    , m_items(items)
    , m_buttons(new QButtonGroup(this))
{
    auto *grid = new QGridLayout(this);
    // Close to the items: the groups sit in small frames.
    grid->setContentsMargins(8, 2, 8, 4);
    grid->setVerticalSpacing(2);
    columns = qMax(1, columns);
    // Items run down the first column, then the next, as in a printed list.
    const int rows = (int(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items.at(i), this);
        button->setObjectName(QStringLiteral("item%1").arg(i));
        m_buttons->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows);
    }
    m_buttons->setExclusive(true);
}

int RadioGroup::itemIndex() const
{
    return m_buttons->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    QAbstractButton *button = m_buttons->button(index);
    if (index < 0 || index >= m_items.size() || !button)
        throw wire::Error("List index out of bounds (" + std::to_string(index) + ")");
    button->setChecked(true);
}
