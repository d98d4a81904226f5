/*
 * Reads a capture file back in three ways and returns the first disagreement as text, or an empty
 * string when there is none. The pcapng blocks are walked here to count the packets; capinfos and
 * tshark must then arrive at the same count, and the expert items that tshark raises with the Lua
 * dissector loaded are gone through last. Both tools run through one helper, and anything left on
 * their error output counts as a failure even when the exit code is zero.
 */
#include "tests/common/capturecheck.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace capturecheck {

namespace {

const QString kDissector =
    QStringLiteral(FUELBENCH_SOURCE_DIR "/packaging/wireshark/fuelbench.lua");

constexpr quint32 kEnhancedPacket = 6;
// Wireshark's severity of an expert item that is an error (PI_ERROR).
constexpr quint32 kErrorSeverity = 0x00800000;

struct Run
{
    // Stays false when the tool does not start, crashes or runs past two minutes; exitCode means
    // something only when this is true.
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

Run run(const QString &tool, const QStringList &arguments)
{
    Run out;
    QProcess process;
    process.start(QStandardPaths::findExecutable(tool), arguments);
    out.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    out.exitCode = process.exitCode();
    out.output = QString::fromUtf8(process.readAllStandardOutput());
    // What the tools say on their error output, but the warning Wireshark's tools give to anyone
    // running them as root (as containers do).
    QStringList said = QString::fromUtf8(process.readAllStandardError()).split(u'\n');
    // Blank lines go too, so that an empty errors means the tool had no complaint.
    said.removeIf([](const QString &line) {
        return line.trimmed().isEmpty() || line.startsWith(QLatin1String("Running as user \""));
    });
    out.errors = said.join(u'\n');
    return out;
}

// Little-endian: the bytes 06 00 00 00 give 6. The caller makes sure that four bytes are there at
// the offset.
quint32 word(const QByteArray &data, qsizetype at)
{
    const auto *b = reinterpret_cast<const uchar *>(data.constData() + at);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// The packet blocks of the file, counted by walking its blocks; -1 and *why when a block is not
// framed right or the file does not end where a block ends.
qsizetype packetBlocks(const QByteArray &data, QString *why)
{
    qsizetype packets = 0;
    qsizetype at = 0;
    while (at < data.size()) {
        // Twelve bytes is the smallest block: type, length, and the length again at the end.
        if (data.size() - at < 12) {
            *why = QStringLiteral("%1 bytes after the last block").arg(data.size() - at);
            return -1;
        }
        const quint32 type = word(data, at);
        const quint32 length = word(data, at + 4);
        // The order matters: the length is held within the data before the closing copy is read at
        // its end. Refusing less than 12 also keeps a zero length from looping for ever. A block
        // of 32 bytes at 28 has its copy at 56, and the next block starts at 60.
        if (length < 12 || length % 4 != 0 || length > data.size() - at
            || word(data, at + length - 4) != length) {
            *why = QStringLiteral("the block of type %1 at byte %2 is not framed by its length %3")
                       .arg(type)
                       .arg(at)
                       .arg(length);
            return -1;
        }
        if (type == kEnhancedPacket)
            ++packets;
        at += length;
    }
    return packets;
}

} // namespace

bool toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("capinfos")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty();
}

QString problems(const QString &path, Planted planted)
{
    if (!toolsPresent())
        return QStringLiteral("capinfos and tshark are needed to read the capture back "
                              "(scripts/deps.sh installs them)");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(": ") + file.errorString();
    QString why;
    // This count is the reference for both tools below.
    const qsizetype blocks = packetBlocks(file.readAll(), &why);
    if (blocks < 0)
        return path + QStringLiteral(": ") + why;

    // With -M capinfos prints the count in plain digits, as the pattern below needs.
    const Run info =
        run(QStringLiteral("capinfos"), {QStringLiteral("-c"), QStringLiteral("-M"), path});
    if (!info.finished || info.exitCode != 0 || !info.errors.isEmpty())
        return QStringLiteral("capinfos %1: exit %2: %3 %4")
            .arg(path)
            .arg(info.exitCode)
            .arg(info.output.trimmed(), info.errors);
    static const QRegularExpression count(QStringLiteral("Number of packets:\\s+(\\d+)\\s"));
    const QRegularExpressionMatch m = count.match(info.output);
    if (!m.hasMatch() || m.captured(1).toLongLong() != blocks)
        return QStringLiteral("capinfos %1: %2 packet blocks in the file, but it says: %3")
            .arg(path)
            .arg(blocks)
            .arg(info.output.trimmed());

    // The fields apart by control characters that no comment or message holds.
    const Run decoded = run(
        QStringLiteral("tshark"),
        {QStringLiteral("-r"), path, QStringLiteral("-X"),
         QStringLiteral("lua_script:") + kDissector, QStringLiteral("-T"), QStringLiteral("fields"),
         QStringLiteral("-E"), QStringLiteral("separator=\x1f"), QStringLiteral("-E"),
         QStringLiteral("aggregator=\x1e"), QStringLiteral("-e"), QStringLiteral("frame.number"),
         QStringLiteral("-e"), QStringLiteral("_ws.expert.severity"), QStringLiteral("-e"),
         QStringLiteral("_ws.expert.message")});
    // A Lua error or a file cut short still lets tshark finish: it says so on its error output.
    if (!decoded.finished || decoded.exitCode != 0 || !decoded.errors.isEmpty())
        return QStringLiteral("tshark %1: exit %2: %3")
            .arg(path)
            .arg(decoded.exitCode)
            .arg(decoded.errors);
    // Each packet gives one row, which holds at least its number, so only the end of the output is
    // skipped as empty.
    const QStringList rows = decoded.output.split(u'\n', Qt::SkipEmptyParts);
    if (rows.size() != blocks)
        return QStringLiteral("tshark %1: decoded %2 packets of %3")
            .arg(path)
            .arg(rows.size())
            .arg(blocks);
    QStringList flagged;
    for (const QString &row : rows) {
        const QStringList columns = row.split(u'\x1f');
        // A packet without expert items has an empty column here, and the loop does not run for
        // it.
        const QStringList severities = columns.value(1).split(u'\x1e', Qt::SkipEmptyParts);
        // Empty messages are kept, so that a message stays at the index of its severity.
        const QStringList messages = columns.value(2).split(u'\x1e');
        for (qsizetype i = 0; i < severities.size(); ++i) {
            const QString message = messages.value(i);
            // Base 0 takes either spelling: 8388608 and 0x00800000 both match.
            const bool error = severities[i].toUInt(nullptr, 0) == kErrorSeverity;
            const bool malformed = message.startsWith(QLatin1String("Malformed Packet"));
            const bool plantedNoise =
                planted == Planted::NotFrames && message.startsWith(QLatin1String("Not a frame"));
            // A malformed packet is flagged whatever its severity and whatever was planted;
            // planted noise excuses only the "Not a frame" errors.
            if (malformed || (error && !plantedNoise))
                flagged << QStringLiteral("packet %1: %2").arg(columns.value(0), message);
        }
    }
    if (!flagged.isEmpty())
        return QStringLiteral("tshark %1: %2").arg(path, flagged.join(QStringLiteral(", ")));
    return {};
}

} // namespace capturecheck
