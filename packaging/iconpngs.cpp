// Writes the programs' icons as PNG files in the sizes desktops use, from the same drawing as the
// window icons: OUTDIR/<size>x<size>/apps/org.fuelbench.EmulTorvel.png, …EmulBirven.png and
// …EmulMonitor.png. With a second folder, the Windows installer's wizard pictures too, from the
// same drawing: WIZARDDIR/welcome.bmp (the welcome and finish pages' side, 164x314) and
// WIZARDDIR/header.bmp (the other pages' header, 150x57), 24-bit as the installer wants them.

#include "widgets/appicon.h"
#include "widgets/monitoricon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

namespace {

struct Placed
{
    QIcon icon;
    QRect where;
};

// A picture of the given size, pale blue fading to white, with the icons where they are placed.
bool writeWizardPicture(const QString &path, QSize size, const QList<Placed> &icons)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fade(0, 0, 0, size.height());
    fade.setColorAt(0, QColor(0xd6, 0xe6, 0xf5));
    fade.setColorAt(1, Qt::white);
    painter.fillRect(image.rect(), fade);
    for (const Placed &placed : icons)
        placed.icon.paint(&painter, placed.where);
    painter.end();
    return image.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: iconpngs OUTDIR [WIZARDDIR]\n");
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
    if (argc == 3) {
        const QString wizard = QString::fromLocal8Bit(argv[2]);
        if (!QDir().mkpath(wizard))
            return 1;
        const QIcon &dispenser = icons[0].icon, &console = icons[1].icon, &monitor = icons[2].icon;
        const bool written = writeWizardPicture(wizard + QStringLiteral("/welcome.bmp"), {164, 314},
                                                {{dispenser, {18, 40, 128, 128}},
                                                 {console, {18, 200, 56, 56}},
                                                 {monitor, {90, 200, 56, 56}}})
            && writeWizardPicture(wizard + QStringLiteral("/header.bmp"), {150, 57},
                                  {{dispenser, {96, 4, 49, 49}}});
        if (!written) {
            std::fprintf(stderr, "iconpngs: cannot write the wizard pictures in %s\n",
                         qPrintable(wizard));
            return 1;
        }
    }
    return 0;
}
