#pragma once
// A window's journal as the user and scripts see it: opened from --log-file or the control
// command "journal PATH", closed by "journal off"; shown in the menu bar while it is on (its path
// in the tooltip); a failure to write it reported once in the general error report, after which
// the program goes on without it.

#include <QObject>
#include <QStringList>

class LogPane;
class QLabel;
class QMenuBar;
class QWidget;

class JournalControl : public QObject
{
    Q_OBJECT
public:
    JournalControl(QWidget *window, LogPane *pane, QMenuBar *bar);

    // Returns why the journal could not be opened, or an empty text.
    QString open(const QString &path);
    void close();
    // The words after "journal": a path, "off", or nothing (the path, or "off"). Throws
    // std::runtime_error with the reason for a journal that cannot be opened.
    QStringList command(const QString &rest);

private:
    void show();
    QWidget *m_window;
    LogPane *m_pane;
    QLabel *m_indicator;
};
