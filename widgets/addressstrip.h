#pragma once
// The dispensers of a forecourt, beside a window's panel: one row each with its address, its lamp
// and the name of its state, live. The row of the dispenser on the panel is pressed; pressing
// another asks for that one. Options add the volume and amount of each fuelling as two columns,
// and a silent state: a dispenser that has stopped answering reads "нет ответа" and is greyed.
// Buttons below the rows are the window's own (addButton).

#include "link/lamp.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <vector>

class AdvLed;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class AddressStrip : public QFrame
{
    Q_OBJECT
public:
    static inline const QString kSilentText = QStringLiteral("нет ответа");

    struct Options
    {
        QString objectName;
        QString title;
        int width; // the room it takes beside the panel, its frame and margin included
        bool figures = false; // volume and amount columns, in rows packed tighter
        bool silence = false; // a silent row reads kSilentText, its lamp off, greyed
    };

    struct Row
    {
        int address = 0;
        QString state;
        wire::TLedKind lampKind{};
        wire::TLedState lampState = wire::lsOff;
        QString volume; // with figures
        QString amount; // with figures
        bool silent = false; // with silence
    };

    AddressStrip(QWidget *parent, Options options);

    int stripWidth() const { return m_options.width; }

    // The rows, in order, and which of them is on the panel. Only what changed is redrawn.
    void setRows(const std::vector<Row> &rows, int shown);

    // A button in the row below the rows, left to right in the order they are added.
    QPushButton *addButton(const QString &objectName, const QString &text, const QString &toolTip);

    std::function<void(int address)> onSelect;

private:
    struct Entry
    {
        QPushButton *button;
        QLabel *address;
        AdvLed *lamp;
        QLabel *state;
        QLabel *volume; // with figures only
        QLabel *amount; // with figures only
        int addressValue;
    };
    Entry makeEntry();

    Options m_options;
    QVBoxLayout *m_layout;
    QVBoxLayout *m_rows;
    QHBoxLayout *m_buttons = nullptr;
    std::vector<Entry> m_entries;
};
