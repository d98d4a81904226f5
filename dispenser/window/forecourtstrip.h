#pragma once
// The dispensers of a forecourt, beside the panel: one row each with its address, its lamp and the
// name of its state, live; the dispenser on show is the pressed row, and pressing another row
// shows that one. Below, buttons to add a dispenser and to remove the one on show.

#include "link/lamp.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <vector>

class AdvLed;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dispenser {

class ForecourtStrip : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 156;

    struct Row
    {
        int address;
        QString state;
        wire::TLedKind lampKind;
        wire::TLedState lampState;
    };

    explicit ForecourtStrip(QWidget *parent);

    // The rows, in order, and which of them is on show. Only what changed is redrawn.
    void setRows(const std::vector<Row> &rows, int shown);

    std::function<void(int address)> onSelect;
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }

private:
    struct Entry
    {
        QPushButton *button;
        QLabel *address;
        AdvLed *lamp;
        QLabel *state;
        int addressValue;
    };
    Entry makeEntry();

    QVBoxLayout *m_rows;
    std::vector<Entry> m_entries;
    QPushButton *m_add;
    QPushButton *m_remove;
};

} // namespace dispenser
