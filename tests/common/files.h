#pragma once
// A file's bytes read and written whole, for the suites that check what the bench wrote.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testfiles {

// The file's bytes, or "<unreadable>" where it cannot be opened.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace testfiles
