/*
 * Sends the opening line and every later block down one path, append(), whose first failure closes
 * the file; later blocks are then dropped silently.
 */
#include "record/journal.h"

#include <QDateTime>
#include <QDir>

QString Journal::open(const QString &path, const QString &program)
{
    close();
    if (!m_file.open(path, FileOutput::Mode::Append))
        return QStringLiteral("Не удалось открыть журнал \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), m_file.errorString());
    const QString opening = QStringLiteral("=== %1: журнал открыт %2 ===")
                                .arg(program, QDateTime::currentDateTime().toString(Qt::ISODate));
    return append(opening.toStdString());
}

void Journal::close()
{
    m_file.close();
}

QString Journal::append(const std::string &lines)
{
    if (!m_file.isOpen())
        return {};
    QByteArray bytes = QByteArray::fromStdString(lines);
    // Expects bare '\n' between lines: "a\nb" becomes "a\r\nb", but "a\r\nb" would become
    // "a\r\r\nb".
    bytes.replace("\n", "\r\n");
    bytes += "\r\n";
    if (!m_file.isStillAtPath() || !m_file.write(bytes) || !m_file.sync())
        return failed();
    return {};
}

QString Journal::failed()
{
    // Built before the close, which clears the path and may overwrite the error text.
    const QString message = QStringLiteral("Журнал \"%1\" остановлен: %2")
                                .arg(QDir::toNativeSeparators(m_file.path()), m_file.errorString());
    m_file.close();
    return message;
}
