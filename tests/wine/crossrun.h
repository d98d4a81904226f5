#pragma once
// What the runs of a Windows program against a Linux one share: where each side's programs are,
// what must be installed before the first row, and the logs' tails shown when a row fails.

#include "tests/common/programdriver.h"

#include <QString>

#include <initializer_list>

// The Linux build's program (LINUX_BIN_DIR) and the unpacked zip's (WINDOWS_DIST_DIR), by name.
QString linuxProgram(const QString &name);
QString windowsProgram(const QString &name);

// Why the runs cannot start (socat, Wine, both builds' dispenser and console missing), or empty.
QString missingForCrossRuns();

// The last lines of each program's log, as warnings: what a failed row's programs last did (what
// they and Wine said on standard error is in the test's output already).
void warnLogTails(std::initializer_list<ProgramDriver *> programs);
