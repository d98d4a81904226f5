// FileOutput on a POSIX system: plain descriptors, so that every failure has the system's own
// error number and text, and a pipe can be opened without waiting for its reader.

#include "record/fileoutput.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The C library's text for an error number, in the locale the application set up (LANG,
// LC_MESSAGES): "No space left on device", "Нет свободного места на устройстве".
QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool FileOutput::openDirect(const QString &path)
{
    // Opening a pipe for writing waits until someone reads it, and nobody may: opened without
    // waiting, a pipe without a reader fails at once. Writing then waits for the reader as usual.
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    if (m_mode == Mode::Append)
        flags |= O_CREAT | O_APPEND;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags, 0666);
    struct stat st
    {
    };
    if (fd < 0) {
        const int code = errno;
        if (code == ENXIO && ::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            return fail(QStringLiteral("канал никто не читает"));
        return fail(systemText(code));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(systemText(code));
    }
    m_fd = fd;
    m_regular = S_ISREG(st.st_mode);
    m_device = std::uint64_t(st.st_dev);
    m_inode = std::uint64_t(st.st_ino);
    return true;
}

bool FileOutput::closeDirect()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return fail(systemText(errno));
    return true;
}

bool FileOutput::write(const QByteArray &block)
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    const int fd = m_replacement ? m_replacement->handle() : m_fd;
    // Appending to a regular file, the size before the block is where the file is cut back to
    // when the block fails halfway: the file never ends in part of a block.
    off_t before = -1;
    struct stat st
    {
    };
    if (m_mode == Mode::Append && m_regular && ::fstat(fd, &st) == 0)
        before = st.st_size;
    const char *data = block.constData();
    qsizetype left = block.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(left));
        if (n > 0) {
            data += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A short write is followed by one that fails and says why; one of nothing has no reason.
        const int code = n < 0 ? errno : EIO;
        if (before >= 0) {
            while (::ftruncate(fd, before) != 0 && errno == EINTR) { }
        }
        return fail(systemText(code));
    }
    return true;
}

qsizetype FileOutput::writeNow(const char *data, qsizetype size)
{
    if (!isOpen()) {
        fail(QStringLiteral("файл не открыт"));
        return -1;
    }
    if (m_replacement || m_regular)
        return write(QByteArray::fromRawData(data, size)) ? size : -1;
    // Without waiting for this write alone: the descriptor stays blocking for write().
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    qsizetype taken = 0;
    int code = 0;
    while (taken < size) {
        const ssize_t n = ::write(m_fd, data + taken, std::size_t(size - taken));
        if (n > 0) {
            taken += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            code = errno;
        break;
    }
    ::fcntl(m_fd, F_SETFL, flags);
    if (code != 0) {
        fail(systemText(code));
        return -1;
    }
    return taken;
}

qintptr FileOutput::waitHandle() const
{
    return m_replacement || m_regular ? -1 : m_fd;
}

bool FileOutput::sync()
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    if (m_replacement || !m_regular)
        return true; // a replacement is handed to the disk on commit(); a pipe holds nothing
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            return fail(systemText(errno));
    }
    return true;
}

bool FileOutput::isStillAtPath()
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    if (m_replacement)
        return true; // only at the path once committed
    // The same file is the same device and inode: a file put in its place (renamed or saved
    // over it) is another one, whatever its name and contents.
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return fail(QStringLiteral("файла под этим именем больше нет"));
        return fail(systemText(errno));
    }
    if (std::uint64_t(st.st_dev) != m_device || std::uint64_t(st.st_ino) != m_inode)
        return fail(QStringLiteral("под этим именем теперь другой файл"));
    return true;
}
