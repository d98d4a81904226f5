// The capture as a window shows it: Файл → "Запись обмена…" asks for a file (the capture's
// extension added to a name typed without one) and starts it, the mark in the menu bar and the
// item's check while it runs, the item again stops it; the command's answers; and a write that
// fails reported once, in one general error report, after which the port works on uncaptured.

#include "link/interfaces.h"
#include "tests/common/capturecheck.h"
#include "tests/common/ptypair.h"
#include "serial/serialportadapter.h"
#include "shell/capturecontrol.h"
#include "widgets/dialogs.h"
#include "shell/menubar.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestCaptureControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void menuItem_data();
    void menuItem();
    void command();
    void failureReportedOnce();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    SerialPortAdapter *m_port = nullptr;
    CaptureControl *m_capture = nullptr;
    QMenuBar *m_bar = nullptr;
    QStringList m_asked; // the boxes and dialogs, "kind: text"
    QString m_answer; // what the save dialog answers
};

void TestCaptureControl::init()
{
    m_asked.clear();
    m_window = std::make_unique<QWidget>();
    auto *button = new QPushButton(m_window.get());
    m_port = new SerialPortAdapter(m_window.get());
    m_capture = new CaptureControl(m_window.get(), *m_port);
    m_bar =
        addMenuBar(m_window.get(), {400, 300},
                   {button, button, button, [] {}, {}, [this] { m_capture->chooseFromMenu(); }});
    m_capture->attach(m_bar);
    Dialogs::setHandler([this](const DialogRequest &r) -> std::optional<QString> {
        m_asked << QStringLiteral("%1: %2").arg(int(r.kind)).arg(r.text);
        if (r.kind == DialogRequest::SaveFile)
            return m_answer;
        return r.kind == DialogRequest::ErrorReport ? QStringLiteral("continue")
                                                    : QStringLiteral("ok");
    });
}

void TestCaptureControl::cleanup()
{
    Dialogs::setHandler({});
    m_window.reset();
}

void TestCaptureControl::menuItem_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "line"
                                  << "line.pcapng";
    QTest::newRow("its extension") << "line.pcapng"
                                   << "line.pcapng";
    QTest::newRow("another extension") << "line.cap"
                                       << "line.cap";
}

void TestCaptureControl::menuItem()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    auto *item = m_bar->findChild<QAction *>(QString::fromLatin1(kCaptureActionName));
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Запись обмена…"));
    auto *mark = m_bar->findChild<QLabel *>(QStringLiteral("CaptureIndicator"));
    QVERIFY(mark);
    QVERIFY(mark->isHidden());
    QVERIFY(!item->isChecked());

    m_answer = m_dir.filePath(typed);
    item->trigger();
    QCOMPARE(m_asked,
             QStringList{QStringLiteral("%1: Запись обмена").arg(DialogRequest::SaveFile)});
    const QString path = m_dir.filePath(written);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(m_capture->running());
    QVERIFY(!mark->isHidden());
    QVERIFY(mark->toolTip().endsWith(QDir::toNativeSeparators(path)));
    QVERIFY(item->isChecked());
    QCOMPARE(m_capture->command({}), QStringList{QDir::toNativeSeparators(path)});

    // Chosen again while it runs: stopped, with no question.
    item->trigger();
    QCOMPARE(m_asked.size(), 1);
    QVERIFY(!m_capture->running());
    QVERIFY(mark->isHidden());
    QVERIFY(!item->isChecked());
    // The section header is there, whole: a capture of a closed port holds no interface yet.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(4).toHex(), QByteArray("0a0d0d0a"));
    QCOMPARE(file.size(), 28);

    // Cancelled: nothing starts, and the item stays unchecked.
    m_answer.clear();
    item->trigger();
    QVERIFY(!m_capture->running());
    QVERIFY(!item->isChecked());
}

void TestCaptureControl::command()
{
    const QString path = m_dir.filePath(QStringLiteral("by-command.pcapng"));
    QCOMPARE(m_capture->command({}), QStringList{QStringLiteral("off")});
    QCOMPARE(m_capture->command(path), QStringList{QStringLiteral("ok")});
    QCOMPARE(m_capture->command({}), QStringList{QDir::toNativeSeparators(path)});
    QCOMPARE(m_capture->command(QStringLiteral("off")), QStringList{QStringLiteral("ok")});
    QCOMPARE(m_capture->command({}), QStringList{QStringLiteral("off")});
    QVERIFY_CAPTURE_WHOLE(path);
    try {
        m_capture->command(m_dir.filePath(QStringLiteral("no/such/folder/x.pcapng")));
        QFAIL("a capture in a folder that does not exist started");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(
                     QStringLiteral("Не удалось начать запись обмена \"")),
                 e.what());
    }
    QVERIFY(!m_capture->running());
    QVERIFY(m_asked.isEmpty()); // a refused command is its own answer
}

// The reader of a pipe goes away: the next write to the capture fails, and that is said once,
// after the handler, in the general error report; the port's writes go on reaching the line, and
// nothing more is said.
void TestCaptureControl::failureReportedOnce()
{
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    PtyPair line;
    m_port->setPortName(line.slavePath());
    m_port->open();
    const QString fifo = m_dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QCOMPARE(m_capture->command(fifo), QStringList{QStringLiteral("ok")});
    ::close(reader);

    const QByteArray status = QByteArray::fromHex("0230315352");
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(status.constData());
    m_capture->port().write(bytes, int(status.size()));
    QVERIFY(!m_capture->running());
    QVERIFY(m_asked.isEmpty()); // not from inside the write
    QCOMPARE(line.read(int(status.size()), std::chrono::seconds(5)), status);
    QCOMPARE(m_asked.size(), 1);
    QVERIFY2(m_asked[0].startsWith(QStringLiteral("%1: Запись обмена \"%2\" остановлена: ")
                                       .arg(DialogRequest::ErrorReport)
                                       .arg(fifo)),
             qPrintable(m_asked[0]));
    QVERIFY(m_bar->findChild<QLabel *>(QStringLiteral("CaptureIndicator"))->isHidden());
    QCOMPARE(m_capture->command({}), QStringList{QStringLiteral("off")});

    for (int i = 0; i < 3; ++i)
        m_capture->port().write(bytes, int(status.size()));
    QCOMPARE(line.read(int(status.size()) * 3, std::chrono::seconds(5)), status.repeated(3));
    QCOMPARE(m_asked.size(), 1);
    m_port->close();
    std::signal(SIGPIPE, oldPipe);
}

QTEST_MAIN(TestCaptureControl)
#include "tst_capturecontrol.moc"
