/*
 * Appends log lines to a file and pushes each append through to the disk before returning. Opening
 * closes any journal already open, then writes the opening line through append(), so a failing
 * disk shows at once. Errors come back as text; a failed append closes the file, and later appends
 * do nothing and return an empty text.
 */
#include "log/journal.h"

#include <QDateTime>
#include <QDir>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// Hands what was written to the disk itself, not only to the system's cache: a power cut loses
// nothing that was appended before it.
bool syncToDisk(QFile &file)
{
    // Qt's own buffer has to reach the system first, as the sync below covers only what the system
    // already holds.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    return ::fdatasync(file.handle()) == 0 || errno == EINVAL; // a pipe or a device cannot sync
#endif
}

} // namespace

QString Journal::open(const QString &path, const QString &program)
{
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("Не удалось открыть журнал \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), m_file.errorString());
    // Set before append(), whose failure message names this path.
    m_path = path;
    const QString opening = QStringLiteral("=== %1: журнал открыт %2 ===")
                                .arg(program, QDateTime::currentDateTime().toString(Qt::ISODate));
    return append(opening.toStdString());
}

void Journal::close()
{
    if (m_file.isOpen())
        m_file.close();
    m_path.clear();
}

QString Journal::append(const std::string &lines)
{
    if (!m_file.isOpen())
        return {};
    QByteArray bytes = QByteArray::fromStdString(lines);
    // The file is opened without QIODevice::Text, so line ends are converted here.
    bytes.replace("\n", "\r\n");
    bytes += "\r\n";
    if (m_file.write(bytes) != bytes.size() || !syncToDisk(m_file))
        return failed(m_file.errorString());
    return {};
}

QString Journal::failed(const QString &reason)
{
    // Built before m_path is cleared below.
    const QString message = QStringLiteral("Журнал \"%1\" остановлен: %2")
                                .arg(QDir::toNativeSeparators(m_path), reason);
    m_file.close();
    m_path.clear();
    return message;
}
