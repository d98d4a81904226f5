// Writes the programs' icons as PNG files in the sizes desktops use, from the same drawing as the
// window icons: OUTDIR/<size>x<size>/apps/org.fuelbench.EmulTorvel.png, …EmulBirven.png and
// …EmulMonitor.png.

#include "widgets/appicon.h"
#include "widgets/monitoricon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconpngs OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const struct
    {
        const char *name;
        QIcon icon;
    } icons[] = {{"org.fuelbench.EmulTorvel", dispenserIcon()},
                 {"org.fuelbench.EmulBirven", consoleIcon()},
                 {"org.fuelbench.EmulMonitor", monitorIcon()}};
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(folder))
            return 1;
        for (const auto &icon : icons) {
            const QString path = folder + u'/' + QLatin1String(icon.name) + QStringLiteral(".png");
            if (!icon.icon.pixmap(size, size).save(path, "PNG")) {
                std::fprintf(stderr, "iconpngs: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
