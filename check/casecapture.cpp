#include "check/casecapture.h"

#include "log/capture.h"

namespace check {

bool writeCaseCapture(const QString &path, const QString &port, const Verdict &verdict,
                      QString *error)
{
    Capture capture;
    if (!capture.open(path, QStringLiteral("fuelbench-check ") + port,
                      QStringLiteral("9600 8N1"))) {
        *error = capture.errorString();
        return false;
    }
    for (const Recorded &f : verdict.frames)
        capture.packet(
            f.sent ? Capture::Direction::Outbound : Capture::Direction::Inbound,
            QByteArray(reinterpret_cast<const char *>(f.bytes.data()), qsizetype(f.bytes.size())),
            f.wallAt, QString::fromStdString(f.note));
    capture.close();
    if (capture.failed()) {
        *error = capture.errorString();
        return false;
    }
    return true;
}

} // namespace check
