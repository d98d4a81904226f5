#include "widgets/dialogs.h"

#include "widgets/benchevents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QFontMetrics>
#include <QStringList>
#include <QWidget>

#include <utility>

namespace {

Dialogs::Handler g_handler;
Dialogs::Observer g_observer;

// Error reports and their nested message loops. While an error box is open, its modal loop keeps
// delivering timer ticks and port events, and each of them may fail again (a port that went
// away fails every write). Opening a box inside the box would stack them without end, so a
// failure that arrives while a report is open waits in a queue and is reported once the open
// box has been answered. A failure that repeats while it is open or waits is reported once: the
// line lost again, after the port watch had opened it again behind the open report, is the same
// report, not a second one to answer long after the line has come back.
bool g_reportOpen = false;
QString g_openReport; // the text of the report on show
QStringList g_pendingReports;
constexpr int kMaxPendingReports = 16;

// A box never grows past the screen: a message of more than a few lines, or with a line too long
// to wrap, shows its beginning, and the whole text goes to the box's details, where it can be
// scrolled, selected and copied.
constexpr int kMaxShownLines = 8;
constexpr int kMaxShownLineLength = 80;

void setBoundedText(QMessageBox &box, const QString &text)
{
    // A line the box cannot wrap (no spaces) is as wide as its text: at most half the screen,
    // whatever the font.
    const QScreen *screen = box.screen();
    const int widest = screen ? screen->availableGeometry().width() / 2 : 400;
    const QFontMetrics metrics(box.font());
    const QStringList lines = text.split(u'\n');
    bool cut = lines.size() > kMaxShownLines;
    QStringList shown;
    for (const QString &line : lines.mid(0, kMaxShownLines)) {
        QString part = line.left(kMaxShownLineLength);
        while (!part.contains(u' ') && part.size() > 1 && metrics.horizontalAdvance(part) > widest)
            part.chop(part.size() / 8 + 1);
        cut = cut || part.size() < line.size();
        shown << part;
    }
    if (!cut) {
        box.setText(text);
        return;
    }
    box.setText(shown.join(u'\n') + QStringLiteral(" …"));
    box.setDetailedText(text);
}

// The open save dialog and the path it was answered with from outside (answerSaveDialog). The
// dialog's own reading of its name field resolves names against the folder it shows and its
// file list, which is filled in the background; an answer is returned as given instead.
QPointer<QFileDialog> g_saveDialog;
std::optional<QString> g_saveAnswer;

// A box shown to the user, opened and closed as the events tell it, with the text it shows.
int execShown(QDialog &box, const QString &text)
{
    BenchEvents::post(QStringLiteral("box-opened"), text);
    const int result = box.exec();
    BenchEvents::post(QStringLiteral("box-closed"), text);
    return result;
}

std::optional<QString> ask(const DialogRequest &request)
{
    if (g_observer)
        g_observer(request);
    if (g_handler)
        return g_handler(request);
    return std::nullopt;
}

Dialogs::ErrorChoice showErrorReport(QWidget *parent, const QString &text)
{
    const DialogRequest request{
        DialogRequest::ErrorReport, text, QCoreApplication::applicationName(), {}};
    if (const std::optional<QString> answer = ask(request))
        return *answer == QLatin1String("end") ? Dialogs::ErrorChoice::End
                                               : Dialogs::ErrorChoice::Continue;

    QMessageBox box(QMessageBox::Critical, request.caption, QString(), QMessageBox::NoButton,
                    parent);
    setBoundedText(box, request.text);
    box.setObjectName(QStringLiteral("errorReport"));
    QPushButton *goOn = box.addButton(QObject::tr("Продолжить"), QMessageBox::AcceptRole);
    goOn->setObjectName(QStringLiteral("continue"));
    QPushButton *end = box.addButton(QObject::tr("Завершить"), QMessageBox::DestructiveRole);
    end->setObjectName(QStringLiteral("end"));
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    execShown(box, request.text);
    return box.clickedButton() == end ? Dialogs::ErrorChoice::End : Dialogs::ErrorChoice::Continue;
}

void plainBox(QWidget *parent, QMessageBox::Icon icon, const DialogRequest &request,
              const QString &name)
{
    QMessageBox box(icon, request.caption, QString(), QMessageBox::Ok, parent);
    setBoundedText(box, request.text);
    box.setObjectName(name);
    box.button(QMessageBox::Ok)->setObjectName(QStringLiteral("ok"));
    execShown(box, request.text);
}

} // namespace

namespace Dialogs {

void setHandler(Handler handler)
{
    g_handler = std::move(handler);
}

void setObserver(Observer observer)
{
    g_observer = std::move(observer);
}

void warning(QWidget *parent, const QString &text, const QString &caption)
{
    const DialogRequest request{DialogRequest::Warning, text, caption, {}};
    if (ask(request))
        return;
    plainBox(parent, QMessageBox::Warning, request, QStringLiteral("warning"));
}

void message(QWidget *parent, const QString &text)
{
    const DialogRequest request{
        DialogRequest::Message, text, QCoreApplication::applicationName(), {}};
    if (ask(request))
        return;
    plainBox(parent, QMessageBox::NoIcon, request, QStringLiteral("message"));
}

bool question(QWidget *parent, const QString &text)
{
    const DialogRequest request{
        DialogRequest::Question, text, QCoreApplication::applicationName(), {}};
    if (const std::optional<QString> answer = ask(request))
        return *answer == QLatin1String("yes");
    QMessageBox box(QMessageBox::Question, request.caption, QString(), QMessageBox::NoButton,
                    parent);
    setBoundedText(box, request.text);
    box.setObjectName(QStringLiteral("question"));
    QPushButton *yes = box.addButton(QObject::tr("Да"), QMessageBox::YesRole);
    yes->setObjectName(QStringLiteral("yes"));
    QPushButton *no = box.addButton(QObject::tr("Нет"), QMessageBox::NoRole);
    no->setObjectName(QStringLiteral("no"));
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

ErrorChoice errorReport(QWidget *parent, const QString &message)
{
    const QString text = withFullStop(message);
    if (g_reportOpen) {
        // Reported when the open box has been answered; the failed handler has ended anyway.
        if (g_openReport != text && !g_pendingReports.contains(text)
            && g_pendingReports.size() < kMaxPendingReports)
            g_pendingReports.append(text);
        return ErrorChoice::Continue;
    }

    struct OpenReport
    {
        OpenReport() { g_reportOpen = true; }
        ~OpenReport()
        {
            g_pendingReports.clear();
            g_openReport.clear();
            g_reportOpen = false;
        }
    } open;
    g_openReport = text;
    ErrorChoice choice = showErrorReport(parent, text);
    while (choice == ErrorChoice::Continue && !g_pendingReports.isEmpty()) {
        g_openReport = g_pendingReports.takeFirst();
        choice = showErrorReport(parent, g_openReport);
    }
    // After "end" the program closes; what was still waiting is not worth a box of its own.
    return choice;
}

namespace {

QString withSuffix(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + suffix;
}

} // namespace

QString saveFileName(QWidget *parent, const QString &title, const QString &filter,
                     const QString &folder, const QString &suffix)
{
    const DialogRequest request{DialogRequest::SaveFile, title, filter, folder};
    if (const std::optional<QString> answer = ask(request))
        return withSuffix(*answer, suffix);
    // Qt's own dialog on every platform, so that it is the active modal widget that automation
    // can answer. Qt's default suffix is not used (the suffix above is added to an answer given
    // through automation too), and an existing file is replaced without a question.
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setObjectName(QStringLiteral("saveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    g_saveDialog = &dialog;
    g_saveAnswer.reset();
    const int result = execShown(dialog, title);
    g_saveDialog = nullptr;
    if (const std::optional<QString> answer = std::exchange(g_saveAnswer, std::nullopt))
        return withSuffix(*answer, suffix);
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return withSuffix(dialog.selectedFiles().constFirst(), suffix);
}

bool answerSaveDialog(const QString &path)
{
    if (!g_saveDialog || !g_saveDialog->isVisible())
        return false;
    const QString chosen = QDir(g_saveDialog->directory()).absoluteFilePath(path);
    if (QFileInfo(chosen).isDir())
        return false;
    g_saveAnswer = chosen;
    // QDialog's done(): QFileDialog's accept() would read its name field again.
    static_cast<QDialog *>(g_saveDialog.data())->done(QDialog::Accepted);
    return true;
}

QString withFullStop(const QString &message)
{
    return message.endsWith(u'.') ? message : message + u'.';
}

void runHandler(QWidget *window, const std::function<void()> &handler)
{
    QString failure;
    try {
        handler();
        return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QObject::tr("Неизвестная ошибка");
    }
    reportFailure(window, failure);
}

void reportFailure(QWidget *window, const QString &failure)
{
    if (errorReport(window, failure) == ErrorChoice::End) {
        // Through the window's own close path, so an open port is closed first; then the
        // message loop ends once the events already queued have been handled.
        if (window)
            window->close();
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
}

} // namespace Dialogs
