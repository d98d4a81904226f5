// Each room includes only the rooms before it (README, "Layout"): a control knows no menu, the
// record no widget, the protocol's cores only link/. Read from the sources themselves, so a new
// include across the order fails here before it ties two libraries the wrong way round.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

class TestIncludes : public QObject
{
    Q_OBJECT
private slots:
    void roomsIncludeOnlyTheOnesBefore_data();
    void roomsIncludeOnlyTheOnesBefore();
};

void TestIncludes::roomsIncludeOnlyTheOnesBefore_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QStringList>("mayInclude");
    const QStringList programs{"link", "serial", "record", "log", "widgets", "shell", "control"};
    QTest::newRow("link") << "link" << QStringList{};
    QTest::newRow("serial") << "serial" << QStringList{"link"};
    QTest::newRow("record") << "record" << QStringList{"link", "serial"};
    QTest::newRow("log") << "log" << QStringList{"link", "serial", "record"};
    // The controls know no port, no file and no log: any window may take them.
    QTest::newRow("widgets") << "widgets" << QStringList{"link"};
    QTest::newRow("shell") << "shell" << QStringList{"link", "serial", "record", "log", "widgets"};
    QTest::newRow("control") << "control"
                             << QStringList{"link", "serial", "record", "log", "widgets", "shell"};
    // The cores are plain C++ on the protocol alone; their windows may use every room.
    QTest::newRow("dispenser core") << "dispenser" << QStringList{"link"};
    QTest::newRow("console core") << "console" << QStringList{"link"};
    QTest::newRow("monitor core") << "monitor" << QStringList{"link"};
    QTest::newRow("dispenser window")
        << "dispenser/window" << (programs + QStringList{"dispenser"});
    QTest::newRow("console window") << "console/window" << (programs + QStringList{"console"});
    QTest::newRow("monitor window") << "monitor/window" << (programs + QStringList{"monitor"});
}

void TestIncludes::roomsIncludeOnlyTheOnesBefore()
{
    QFETCH(QString, room);
    QFETCH(QStringList, mayInclude);
    const QDir dir(QStringLiteral(FUELBENCH_SOURCE_DIR "/") + room);
    const QStringList files = dir.entryList({"*.h", "*.cpp"}, QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
    // What a file includes from the project names its room: "link/framebuffers.h",
    // "dispenser/window/dispenserwindow.h" (the room of a window is two folders deep).
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s+"([a-z]+)/(?:(window)/)?[^"/]+")"));
    QStringList wrong;
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        int lineNumber = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++lineNumber;
            const QRegularExpressionMatch m = include.match(line);
            if (!m.hasMatch())
                continue;
            const QString included =
                m.captured(2).isEmpty() ? m.captured(1) : m.captured(1) + QStringLiteral("/window");
            if (included != room && !mayInclude.contains(included))
                wrong << QStringLiteral("%1/%2:%3: %4")
                             .arg(room, name)
                             .arg(lineNumber)
                             .arg(line.trimmed());
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestIncludes)
#include "tst_includes.moc"
