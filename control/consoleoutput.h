#pragma once
// Where a program's own lines for the person who started it go: its --help and --version, and
// every complaint about its command line.
//
// On Linux standard output and standard error are always where the shell put them. A Windows
// program with a window (the GUI subsystem) gets them only when its starter redirected them (a
// pipe, a file): started from cmd.exe it has none, and what it prints is lost; Qt's parser shows
// its text in a message box instead, and Qt 6.4 does so whenever it sees no console window and no
// handles in the start-up information, which a pipe from Wine or a script need not set.
// reachStarter() connects them: handles that lead to a file or a pipe are used as they are;
// otherwise the console of the process that started this one, when there is one, gets the text.
// Only when there is neither does Qt's message box stay.
//
// The console is taken only on the way to ending the program with a message: a program attached
// to a console is ended with it when the user closes that console, and its Ctrl+C would reach
// the program too.
//
// True when the text reaches someone; on Linux always.
bool reachStarter();
