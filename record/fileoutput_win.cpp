// FileOutput on Windows: Qt's files, which open a pipe or a device by name as any file. A file
// open here can be neither removed nor renamed over, so only its absence is looked for.

#include "record/fileoutput.h"

#include <QFileInfo>
#include <QSaveFile>

#include <io.h>
#include <windows.h>

bool FileOutput::openDirect(const QString &path)
{
    m_file.setFileName(path);
    QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (m_mode == Mode::Append)
        how |= QIODevice::Append;
    if (!m_file.open(how))
        return fail(m_file.errorString());
    m_regular = QFileInfo(path).isFile();
    return true;
}

bool FileOutput::closeDirect()
{
    if (m_file.isOpen())
        m_file.close();
    return true;
}

bool FileOutput::write(const QByteArray &block)
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    QFileDevice &device = m_replacement ? static_cast<QFileDevice &>(*m_replacement) : m_file;
    // Appending to a regular file, a block that fails halfway is cut off again.
    const qint64 before = m_mode == Mode::Append && m_regular ? m_file.size() : -1;
    if (device.write(block) != block.size() || !device.flush()) {
        const QString reason = device.errorString();
        if (before >= 0)
            m_file.resize(before);
        return fail(reason);
    }
    return true;
}

qsizetype FileOutput::writeNow(const char *data, qsizetype size)
{
    // A pipe here is written as a file is, whole.
    return write(QByteArray::fromRawData(data, size)) ? size : -1;
}

qintptr FileOutput::waitHandle() const
{
    return -1;
}

bool FileOutput::sync()
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    if (m_replacement || !m_regular)
        return true; // a replacement is handed to the disk on commit(); a pipe holds nothing
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(m_file.handle()))))
        return fail(m_file.errorString());
    return true;
}

bool FileOutput::isStillAtPath()
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    if (!m_replacement && !QFileInfo::exists(m_path))
        return fail(QStringLiteral("файла под этим именем больше нет"));
    return true;
}
