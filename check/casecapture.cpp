/*
 * Turns a judged case into a capture file: it opens the file, adds the verdict's frames in their
 * recorded order, closes it, and hands back the capture's own error text on failure.
 */
#include "check/casecapture.h"

#include "record/capture.h"
#include "serial/serialportadapter.h"

namespace check {

bool writeCaseCapture(const QString &path, const QString &port, Role role, const Verdict &verdict,
                      QString *error)
{
    Capture capture;
    const QString playing = role == Role::Dispenser
        ? QStringLiteral("fuelbench-check-as-console ")
        : QStringLiteral("fuelbench-check-as-dispenser ");
    // The line's settings, as the programs describe their capture's interface.
    const QString settings =
        QStringLiteral("%1 baud, 8N1, no flow control").arg(serialline::kBaudRate);
    if (!capture.open(path, playing + port, settings)) {
        *error = capture.errorString();
        return false;
    }
    for (const Recorded &f : verdict.frames)
        capture.packet(
            f.sent ? Capture::Direction::Outbound : Capture::Direction::Inbound,
            QByteArray(reinterpret_cast<const char *>(f.bytes.data()), qsizetype(f.bytes.size())),
            f.wallAt, QString::fromStdString(f.note));
    capture.close();
    // Checked only after close, because packet's outcome is not looked at in the loop; a failure
    // while adding frames or closing has to surface here.
    if (capture.failed()) {
        *error = capture.errorString();
        return false;
    }
    return true;
}

} // namespace check
