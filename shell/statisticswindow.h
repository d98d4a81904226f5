#pragma once
// The link statistics in a tool window the user may keep open while the bench runs: one row per
// request letter and the total, refreshed twice a second while shown; reset, and export as CSV.

#include "link/linkstats.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QTableWidget;
class QTimer;

// Where the statistics come from: a copy of them as they stand, and how to start them afresh.
// requestsWord: "sent" at the console, "received" at the dispenser.
struct StatisticsSource
{
    std::function<wire::LinkStatistics()> read;
    std::function<void()> reset;
    const char *requestsWord;
};

class StatisticsWindow : public QWidget
{
    Q_OBJECT
public:
    StatisticsWindow(StatisticsSource source, QWidget *parent);

    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void exportCsv();
    void fitRows();

    StatisticsSource m_source;
    QTableWidget *m_table;
    QLabel *m_note;
    QTimer *m_refresh;
};

// The "stats" control command over these statistics: the text after "stats " as it stands. The
// CSV goes through the same writer as the window's export and the saved log.
QStringList runStatsScript(const StatisticsSource &source, const QString &rest);
