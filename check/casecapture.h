#pragma once
// One case's frames as a pcapng file, written by the programs' own capture writer: the runner's
// requests outbound, the unit's frames inbound, a spoilt frame with why as its comment.

#include "check/runner.h"

#include <QString>

namespace check {

// False, with the reason, when the file cannot be written.
bool writeCaseCapture(const QString &path, const QString &port, const Verdict &verdict,
                      QString *error);

} // namespace check
