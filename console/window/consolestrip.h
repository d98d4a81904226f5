#pragma once
// The dispensers the console polls, beside its panel: one row each with the address, the lamp,
// the state it reported and the volume and amount of its fuelling, live. The row of the dispenser
// on the panel is pressed; pressing another puts that one on the panel. A dispenser that has
// stopped answering (polled only now and then) reads "нет ответа" and is greyed.

#include "link/lamp.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <vector>

class AdvLed;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace console {

class ConsoleStrip : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 250;
    static inline const QString kSilentText = QStringLiteral("нет ответа");

    struct Row
    {
        int address;
        QString state;
        QString volume;
        QString amount;
        wire::TLedKind lampKind;
        wire::TLedState lampState;
        bool silent;
    };

    explicit ConsoleStrip(QWidget *parent);

    // The rows, in order, and which of them is on the panel.
    void setRows(const std::vector<Row> &rows, int selected);

    std::function<void(int address)> onSelect;

private:
    struct Entry
    {
        QPushButton *button;
        QLabel *address;
        AdvLed *lamp;
        QLabel *state;
        QLabel *volume;
        QLabel *amount;
        int addressValue;
    };
    Entry makeEntry();

    QVBoxLayout *m_rows;
    std::vector<Entry> m_entries;
};

} // namespace console
