#pragma once
// The link statistics in a tool window the user may keep open while the bench runs: one row per
// request letter and the total, refreshed twice a second while shown; reset, and export as CSV.

#include <QStringList>
#include <QWidget>

class QLabel;
class QTableWidget;
class QTimer;

namespace wire {
class LinkStatistics;
}

class StatisticsWindow : public QWidget
{
    Q_OBJECT
public:
    // requestsWord: "sent" at the console, "received" at the dispenser.
    StatisticsWindow(wire::LinkStatistics &stats, const char *requestsWord, QWidget *parent);

    void refresh();
    // Writes the CSV; returns why it could not, or an empty text.
    static QString writeCsv(const QString &path, const QByteArray &contents);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void exportCsv();

    wire::LinkStatistics &m_stats;
    const char *m_requestsWord;
    QTableWidget *m_table;
    QLabel *m_note;
    QTimer *m_refresh;
};

// The "stats" control command over these statistics: the words after "stats" as one text.
QStringList runStatsScript(wire::LinkStatistics &stats, const char *requestsWord,
                           const QString &rest);
