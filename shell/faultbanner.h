#pragma once
// Never forgotten: while a fault is set, the menu bar says so in red, "СБОИ ВКЛЮЧЕНЫ: " and the
// faults in short, the whole plan in the tooltip. The dispenser and the console show theirs alike.

#include <QStringList>

class QLabel;
class QMenuBar;

class FaultBanner
{
public:
    explicit FaultBanner(QMenuBar *bar);

    // The banner takes the room the menu bar has left, after the indicators added before it.
    void place(QMenuBar *bar);
    // The faults active now, short (for the bar) and whole (for the tooltip); hidden when none.
    void show(const QStringList &shortTexts, const QStringList &shownTexts);
    bool isHidden() const;

private:
    QLabel *m_banner;
    int m_width = 0; // what the text is cut to
};
