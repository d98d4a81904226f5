#pragma once
// The windows' only route to modal boxes, so that tests and the control channel can see and
// answer them.
//
// Every box is described by a DialogRequest and first handed to the installed handler (if any).
// A handler that returns an answer stands in for the user and no box is shown; one that returns
// nothing lets the real box open. Observers are told about every request before it is shown.

#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QWidget;

struct DialogRequest
{
    enum Kind { Warning, Message, ErrorReport, SaveFile, Question };
    Kind kind;
    QString text; // the message (the file dialog's title for SaveFile)
    QString caption; // the caption (the file dialog's filter for SaveFile)
    QString folder; // SaveFile only: the initial folder
};

namespace Dialogs {

enum class ErrorChoice { Continue, End };

// Answers: "ok" for Warning and Message; "continue" or "end" for ErrorReport; "yes" or "no" for
// Question; the chosen path for SaveFile (an empty string cancels).
using Handler = std::function<std::optional<QString>(const DialogRequest &)>;
void setHandler(Handler handler);
using Observer = std::function<void(const DialogRequest &)>;
void setObserver(Observer observer);

// Exclamation icon, one OK button, the given caption.
void warning(QWidget *parent, const QString &text, const QString &caption);
// No icon, one OK button, the application's name as caption.
void message(QWidget *parent, const QString &text);
// A question icon, "Да" and "Нет" (the default: pressing Enter or Escape does nothing rash), the
// application's name as caption. True for "Да".
bool question(QWidget *parent, const QString &text);
// The general error report: the message with a full stop appended when it has none; the user
// continues or ends the program.
ErrorChoice errorReport(QWidget *parent, const QString &message);
// The save dialog: no question before replacing a file. Empty: cancelled. A name chosen without
// an extension gets `suffix` ("csv": ".csv" added), where one is given; the log's own dialog
// gives none, and a name typed without one is used as typed.
QString saveFileName(QWidget *parent, const QString &title, const QString &filter,
                     const QString &folder, const QString &suffix = QString());

// Closes the open save dialog as its user would by choosing `path`: the dialog returns an absolute
// path as given, and a relative one in the folder the dialog shows. False, and the dialog stays
// open, when no save dialog is open or the path names a folder.
bool answerSaveDialog(const QString &path);

// The message with a full stop appended when it does not end with one.
QString withFullStop(const QString &message);

// Runs one event handler of a window. Qt lets no exception cross its event loop, so every handler
// the windows connect runs through here: an exception that leaves it goes to the general error
// report, and "end" closes the window (through its normal close path) and quits.
void runHandler(QWidget *window, const std::function<void()> &handler);
// The general error report of a failure met outside any handler, ended as runHandler ends one.
// It needs the application's message loop running: shown before it starts, "end" could not quit.
void reportFailure(QWidget *window, const QString &failure);

} // namespace Dialogs
