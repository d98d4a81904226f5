#pragma once
// One case's frames as a pcapng file, written by the programs' own capture writer: what the
// runner sent outbound, what the unit sent inbound, a spoilt frame with why as its comment. The
// interface is named after the part the runner plays ("fuelbench-check-as-console /dev/ttyUSB0"),
// which tells the dissector which way the requests go.

#include "check/runner.h"

#include <QString>

namespace check {

// False, with the reason, when the file cannot be written.
bool writeCaseCapture(const QString &path, const QString &port, Role role, const Verdict &verdict,
                      QString *error);

} // namespace check
