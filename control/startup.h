#pragma once
// What the command line asks of a program's window at start, done alike by every program: the
// control channel and the control socket before the window shows, the journal and the capture
// once it does.

#include "control/commandline.h"

class CaptureControl;
class JournalControl;
class QWidget;

// The control channel on standard input (--control) and the control socket (--control-socket).
// False when the socket cannot be made: the reason is on standard error, after `program`, and the
// program ends with status 1.
bool attachControl(QWidget &window, const CommandLineOptions &options, const char *program);

// The journal (--log-file) and the capture (--capture). A failure is reported from inside the
// message loop, as every later failure is: "end", or the end of a script's input, then ends the
// program, which a loop not yet started could not.
void openOutputs(QWidget &window, const CommandLineOptions &options, JournalControl &journal,
                 CaptureControl &capture);
