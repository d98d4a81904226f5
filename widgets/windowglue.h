#pragma once
// What both windows do alike around their log and their port.

class LogPane;
class QWidget;

// The save button of both windows: the dialog titled "Сохранить как..." with the one text-file
// filter, starting in the user's home folder; nothing on cancel; a failure is reported in a
// message box that names the file and the reason, and the log keeps its text.
void saveLogWithDialog(const LogPane &log, QWidget *window);
