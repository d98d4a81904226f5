#pragma once
// What a Windows executable says of itself, read back from its resources with icoutils' wrestool:
// the version resource (the numeric file version and the strings Explorer shows) and the icon.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

struct VersionResource
{
    QList<int> fileVersion; // the four numbers; empty when the file has no version resource
    QList<int> productVersion;
    QMap<QString, QString> strings; // FileDescription, ProductVersion, …
};

// The version resource of `exe`; *error says why none could be read.
VersionResource readVersionResource(const QString &exe, QString *error);

// One image of an icon resource: its size in pixels and its bytes as stored (a PNG here).
struct IconImage
{
    int size;
    QByteArray data;
};

// The images of the first icon `exe` carries, rebuilt as an .ico by wrestool; also checked to be
// readable by icotool. Empty, with *error, when there is none.
QList<IconImage> readIconResource(const QString &exe, QString *error);
