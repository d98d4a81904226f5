#pragma once
// A titled group of radio buttons addressed by item index, laid out in one or more columns.

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

class RadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    RadioGroup(const QString &title, const QStringList &items, int columns = 1,
               QWidget *parent = nullptr);

    QStringList items() const { return m_items; }
    int itemIndex() const; // -1 when none is selected
    // Throws wire::Error ("List index out of bounds (N)") for an index the group does not have.
    void setItemIndex(int index);

private:
    QStringList m_items;
    QButtonGroup *m_buttons;
};
