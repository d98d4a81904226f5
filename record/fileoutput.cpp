#include "record/fileoutput.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

FileOutput::FileOutput() = default;

FileOutput::~FileOutput()
{
    close();
}

bool FileOutput::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

bool FileOutput::open(const QString &path, Mode mode)
{
    close();
    m_error.clear();
    m_mode = mode;
    // A device or a pipe cannot be replaced by renaming a file onto it (and must not be), and
    // holds no contents to protect: it is written directly, in either mode.
    const QFileInfo target(path);
    const bool special = target.exists() && !target.isFile() && !target.isDir();
    if (mode == Mode::Replace && !special) {
        // Written beside the target and renamed over it on commit(); where no file can be made
        // beside it (a folder the user may not write, holding a file the user may), in place.
        m_replacement = std::make_unique<QSaveFile>(path);
        m_replacement->setDirectWriteFallback(true);
        if (!m_replacement->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            const QString reason = m_replacement->errorString();
            m_replacement.reset();
            return fail(reason);
        }
        m_regular = true;
    } else if (!openDirect(path)) {
        return false;
    }
    m_path = path;
    return true;
}

bool FileOutput::commit()
{
    if (!isOpen())
        return fail(QStringLiteral("файл не открыт"));
    m_path.clear();
    if (m_replacement) {
        const bool committed = m_replacement->commit();
        const QString reason = m_replacement->errorString();
        m_replacement.reset();
        return committed || fail(reason);
    }
    return closeDirect();
}

void FileOutput::close()
{
    m_path.clear();
    if (m_replacement) {
        m_replacement->cancelWriting();
        m_replacement.reset(); // takes the file written beside the old one away
    }
    closeDirect();
}

QString FileOutput::save(const QString &path, const QByteArray &contents)
{
    FileOutput out;
    if (out.open(path, Mode::Replace) && out.write(contents) && out.commit())
        return {};
    return QStringLiteral("Не удалось сохранить файл \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), out.errorString());
}
