/*
 * Reads a Windows executable's version resource and icon by running icoutils' tools and decoding
 * the bytes they print. Both readers fetch through wrestool() and decode with word() and dword(),
 * which give 0 past the end of the data. The version resource is a tree that readBlock() walks by
 * recursion into one VersionResource; the icon is a flat table, checked with icotool before its
 * images are cut out. *error is written on failure and not cleared on success, so callers pass an
 * empty string.
 */
#include "tests/wine/versionresource.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// A tool that cannot be started, takes over a minute or exits with non-zero gives an empty array
// and sets *error; the readers below keep that message over their own.
QByteArray wrestool(const QStringList &arguments, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("wrestool"), arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QStringLiteral("wrestool %1: %2")
                     .arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }
    return p.readAllStandardOutput();
}

quint16 word(const QByteArray &data, qsizetype at)
{
    return at + 2 <= data.size() ? qFromLittleEndian<quint16>(data.constData() + at) : 0;
}

quint32 dword(const QByteArray &data, qsizetype at)
{
    return at + 4 <= data.size() ? qFromLittleEndian<quint32>(data.constData() + at) : 0;
}

// Rounds up to a multiple of four: 38 becomes 40, 40 stays.
qsizetype aligned(qsizetype at)
{
    return (at + 3) & ~qsizetype(3);
}

// A UTF-16 text from `at` to its terminating zero, or to `end`; *next is past the zero.
QString text(const QByteArray &data, qsizetype at, qsizetype end, qsizetype *next = nullptr)
{
    QString s;
    qsizetype p = at;
    for (; p + 2 <= end; p += 2) {
        const quint16 c = word(data, p);
        if (c == 0) {
            p += 2;
            break;
        }
        s += QChar(c);
    }
    if (next)
        *next = p;
    return s;
}

// One block of the version resource (wLength, wValueLength, wType, key, value, children), each
// on a four-byte boundary; depth 0 is VS_VERSION_INFO, 3 a string of a string table.
void readBlock(const QByteArray &data, qsizetype at, int depth, VersionResource &out)
{
    const qsizetype end = std::min<qsizetype>(at + word(data, at), data.size());
    const quint16 valueLength = word(data, at + 2);
    qsizetype p = 0;
    const QString key = text(data, at + 6, end, &p);
    // The root's key, VS_VERSION_INFO, takes 32 bytes with its zero: 6 + 32 = 38, so its value
    // starts at 40.
    p = aligned(p);
    if (depth == 0) {
        // VS_FIXEDFILEINFO: its signature, its layout's version, then the versions.
        if (dword(data, p) == 0xfeef04bd) {
            // Two numbers share each dword, the first in the high half: 0x00010002 gives 1 and 2.
            const quint32 fileMs = dword(data, p + 8), fileLs = dword(data, p + 12);
            const quint32 productMs = dword(data, p + 16), productLs = dword(data, p + 20);
            out.fileVersion = {int(fileMs >> 16), int(fileMs & 0xffff), int(fileLs >> 16),
                               int(fileLs & 0xffff)};
            out.productVersion = {int(productMs >> 16), int(productMs & 0xffff),
                                  int(productLs >> 16), int(productLs & 0xffff)};
        }
        p = aligned(p + valueLength);
    } else if (depth == 3) {
        // A key found in several string tables keeps the text read last.
        out.strings.insert(key, text(data, p, end));
        return;
    } else if (key == QLatin1String("VarFileInfo")) {
        return;
    }
    while (p + 6 <= end) {
        const quint16 length = word(data, p);
        // A zero length would leave p where it is and the loop without end.
        if (length == 0)
            break;
        readBlock(data, p, depth + 1, out);
        p = aligned(p + length);
    }
}

} // namespace

VersionResource readVersionResource(const QString &exe, QString *error)
{
    VersionResource resource;
    const QByteArray data = wrestool({QStringLiteral("-x"), QStringLiteral("--raw"),
                                      QStringLiteral("-t"), QStringLiteral("16"), exe},
                                     error);
    if (data.size() < 6) {
        if (error->isEmpty())
            *error = exe + QStringLiteral(": no version resource");
        return resource;
    }
    readBlock(data, 0, 0, resource);
    return resource;
}

QList<IconImage> readIconResource(const QString &exe, QString *error)
{
    QTemporaryDir dir;
    const QString ico = dir.filePath(QStringLiteral("icon.ico"));
    const QByteArray data =
        wrestool({QStringLiteral("-x"), QStringLiteral("-t"), QStringLiteral("14"), exe}, error);
    // The .ico file: a six-byte header with the count, then a sixteen-byte entry per image
    // (width, height, …, size, offset); 0 stands for 256 pixels.
    const int count = word(data, 4);
    // After a failed wrestool both words read as 0, so that case ends here too.
    if (word(data, 2) != 1 || count == 0) {
        if (error->isEmpty())
            *error = exe + QStringLiteral(": no icon resource");
        return {};
    }
    QFile file(ico);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        *error = ico;
        return {};
    }
    // Writes out what is still buffered before icotool opens the file by name.
    file.close();
    QProcess icotool;
    icotool.start(QStringLiteral("icotool"), {QStringLiteral("-l"), ico});
    if (!icotool.waitForFinished(60000) || icotool.exitCode() != 0
        || icotool.readAllStandardOutput().count('\n') != count) {
        *error = QStringLiteral("icotool -l cannot read the icon of ") + exe;
        return {};
    }
    QList<IconImage> images;
    for (int i = 0; i < count; ++i) {
        // The third image (i = 2) has its entry at 6 + 32 = 38. Only the width is read, so images
        // are taken as square; offsets count from the start of the .ico data.
        const qsizetype entry = 6 + 16 * i;
        const int width = quint8(data.at(entry));
        const quint32 size = dword(data, entry + 8), offset = dword(data, entry + 12);
        images.append({width == 0 ? 256 : width, data.mid(offset, size)});
    }
    return images;
}
