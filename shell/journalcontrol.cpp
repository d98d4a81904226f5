/*
 * Opens and closes the log pane's journal and keeps a mark in the menu bar in step with it. The
 * control command goes through the same open and close as other callers, and both end in show,
 * which reads the state back from the journal instead of keeping a copy. A write failure comes in
 * through the pane's callback, which updates the mark and posts an event at once but leaves the
 * dialog for later.
 */
#include "shell/journalcontrol.h"

#include "widgets/benchevents.h"
#include "widgets/dialogs.h"
#include "log/logpane.h"
#include "shell/menubar.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

#include <stdexcept>

JournalControl::JournalControl(QWidget *window, LogPane *pane, QMenuBar *bar)
    : QObject(window)
    , m_window(window)
    , m_pane(pane)
    , m_indicator(new QLabel(QStringLiteral("● журнал"), bar))
{
    m_indicator->setObjectName(QStringLiteral("JournalIndicator"));
    m_indicator->setStyleSheet(QStringLiteral("QLabel { color: #006000; font-weight: bold; }"));
    addToMenuBarCorner(bar, m_indicator);
    m_indicator->hide();
    // Reported once, after the handler that wrote the log has ended: the write failed inside a
    // poll tick or a request's processing, which go on as if nothing had happened.
    m_pane->onJournalFailure = [this](const QString &reason) {
        show();
        BenchEvents::post(QStringLiteral("journal-failed"), reason);
        // The zero delay holds the dialog back until control returns to the event loop. With
        // m_window as the context, the call is dropped if the window is destroyed first. The
        // reason is copied because the reference may not outlive the handler.
        QTimer::singleShot(0, m_window,
                           [w = m_window, reason] { Dialogs::errorReport(w, reason); });
    };
}

QString JournalControl::open(const QString &path)
{
    const QString failure = m_pane->journal().open(path, QCoreApplication::applicationName());
    // Runs after a failure too, so that the mark follows whatever state the journal was left in.
    show();
    return failure;
}

void JournalControl::close()
{
    m_pane->journal().close();
    show();
}

QStringList JournalControl::command(const QString &rest)
{
    if (rest.isEmpty()) {
        const Journal &j = m_pane->journal();
        return {j.isOpen() ? QDir::toNativeSeparators(j.path()) : QStringLiteral("off")};
    }
    if (rest == QStringLiteral("off")) {
        close();
        return {QStringLiteral("ok")};
    }
    const QString failure = open(rest);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    return {QStringLiteral("ok")};
}

void JournalControl::show()
{
    const Journal &j = m_pane->journal();
    m_indicator->setVisible(j.isOpen());
    m_indicator->setToolTip(j.isOpen() ? QStringLiteral("Журнал обмена: ")
                                    + QDir::toNativeSeparators(j.path())
                                       : QString());
}
