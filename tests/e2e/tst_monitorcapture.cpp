// The line monitor capturing what it hears, on a tap between the two real programs during a
// fuelling: tshark, with the project's dissector, decodes every packet of the monitor's pcapng,
// and the packets are the monitor's frames in order, byte for byte, each with the direction the
// monitor gave it (a request outbound, a reply inbound, noise by its port or with none) and noise
// with the reason it was thrown away. The interface names the program and the port(s).

#include "tests/common/capturecheck.h"
#include "tests/common/linetap.h"
#include "tests/common/programdriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kDissector =
    QStringLiteral(FUELBENCH_SOURCE_DIR "/packaging/wireshark/fuelbench.lua");

QString tshark()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

// A frame as the monitor's log shows it, or a packet as tshark decoded it: its kind ("Запрос:",
// "Ответ:", "Шум:") or direction flag, and its bytes as the logs write them.
struct Heard
{
    QString what;
    QString bytes;
    bool operator==(const Heard &other) const = default;
};

// The monitor's frames from its log, in order.
QList<Heard> monitorFrames(const QStringList &lines)
{
    QList<Heard> frames;
    for (const QString &line : lines) {
        for (const char *label : {"Запрос:", "Ответ:", "Шум:"}) {
            const QString l = QString::fromUtf8(label);
            if (line.startsWith(l))
                frames.append({l, line.mid(l.size()).trimmed()});
        }
    }
    return frames;
}

// A packet as tshark decoded it.
struct Packet
{
    QString bytes;
    QString direction; // frame.packet_flags_direction: 0x00000001 in, 0x00000002 out, else none
    QString comment;
    QString interfaceName;
    QString protocols; // frame.protocols: the link type's dissector alone
};

QString field(const QJsonValue &value, const QString &name)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == name && it.value().isString())
                return it.value().toString();
            const QString inner = field(it.value(), name);
            if (!inner.isEmpty())
                return inner;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            const QString inner = field(item, name);
            if (!inner.isEmpty())
                return inner;
        }
    }
    return {};
}

// tshark's decoding of the capture; *ok is false when tshark fails or the dissector raises a Lua
// error.
QList<Packet> decode(const QString &capture, bool *ok)
{
    QProcess process;
    process.start(tshark(),
                  {QStringLiteral("-r"), capture, QStringLiteral("-T"), QStringLiteral("json"),
                   QStringLiteral("-x"), QStringLiteral("-X"),
                   QStringLiteral("lua_script:") + kDissector});
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (errors.contains(QLatin1String("Lua")) || errors.contains(QLatin1String("cut short")))
        *ok = false;
    if (!*ok)
        qWarning("tshark: %s", qPrintable(errors));
    QList<Packet> packets;
    const QJsonArray all = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    for (const QJsonValue &entry : all) {
        const QJsonValue layers =
            entry.toObject().value(QStringLiteral("_source")).toObject().value("layers");
        Packet p;
        const QString hex = layers.toObject().value("frame_raw").toArray().at(0).toString();
        QStringList bytes;
        for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
            bytes.append(hex.mid(i, 2).toUpper());
        p.bytes = bytes.join(u' ');
        p.direction = field(layers, QStringLiteral("frame.packet_flags_direction"));
        p.comment = field(layers, QStringLiteral("frame.comment"));
        p.interfaceName = field(layers, QStringLiteral("frame.interface_name"));
        p.protocols = field(layers, QStringLiteral("frame.protocols"));
        packets.append(p);
    }
    return packets;
}

} // namespace

namespace QTest {
template<>
inline char *toString(const Heard &h)
{
    return qstrdup(qPrintable(h.what + u' ' + h.bytes));
}
} // namespace QTest

class TestMonitorCapture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fuellingCaptured_data();
    void fuellingCaptured();
    void cleanup();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LineTap> m_tap;
    std::unique_ptr<ProgramDriver> m_monitor, m_dispenser, m_console;
};

void TestMonitorCapture::initTestCase()
{
    for (const QString &program : {monitorProgram(), dispenserProgram(), consoleProgram()})
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
    if (tshark().isEmpty())
        QSKIP("tshark is not installed (scripts/deps.sh installs it)");
}

void TestMonitorCapture::cleanup()
{
    m_console.reset();
    m_dispenser.reset();
    m_monitor.reset();
    m_tap.reset();
}

void TestMonitorCapture::fuellingCaptured_data()
{
    QTest::addColumn<int>("ports");
    // The direction flag each kind of frame gets: request, reply, noise. The noise is put on the
    // monitor's first port: with two, the one that hears the console.
    QTest::addColumn<QStringList>("flags");
    const QString out = QStringLiteral("0x00000002"), in = QStringLiteral("0x00000001");
    const QString none = QStringLiteral("0x00000000");
    QTest::newRow("one port, both directions") << 1 << QStringList{out, in, none};
    QTest::newRow("two ports, one direction each") << 2 << QStringList{out, in, out};
}

void TestMonitorCapture::fuellingCaptured()
{
    QFETCH(int, ports);
    QFETCH(QStringList, flags);
    const QString path = m_dir.filePath(QStringLiteral("monitor-%1.pcapng").arg(ports));
    m_tap = std::make_unique<LineTap>(ports);
    LineTap &tap = *m_tap;
    QStringList more{QStringLiteral("--capture"), path};
    if (ports == 2)
        more << QStringLiteral("--port2") << tap.monitorEnd(1);
    m_monitor = std::make_unique<ProgramDriver>(monitorProgram(), tap.monitorEnd(0), more);
    m_dispenser = std::make_unique<ProgramDriver>(dispenserProgram(), tap.dispenserEnd());
    m_console = std::make_unique<ProgramDriver>(consoleProgram(), tap.consoleEnd());
    ProgramDriver &monitor = *m_monitor;
    ProgramDriver &dispenser = *m_dispenser;
    ProgramDriver &console = *m_console;
    QVERIFY(monitor.started() && dispenser.started() && console.started());
    QCOMPARE(monitor.command("capture"), path);
    QCOMPARE(monitor.command("visible CaptureIndicator"), QStringLiteral("true"));
    const auto ok = QStringLiteral("ok");
    // Line noise between frames, that only the monitor hears: bytes no frame starts with.
    const auto crackle = [&] { tap.injectNoise(QByteArray("\xFF\x41\x00", 3)); };

    // A fuelling by volume, heard from before its first byte: nozzle lifted, a preset of one
    // litre, fuelled, nozzle hung, the transaction read and ended.
    monitor.openPort();
    QCOMPARE(dispenser.command("set LabeledEdit1 400"), ok);
    QCOMPARE(dispenser.command("set Edit1 10"), ok);
    dispenser.openPort();
    QCOMPARE(console.command("set Edit3 100"), ok);
    console.openPort();
    QVERIFY(console.waitFor("enabled Button9", "true"));
    crackle();
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("visible Label10", "true"));
    crackle();
    QCOMPARE(console.command("set Edit2 1"), ok);
    QVERIFY(console.press("Button5", "enabled Button5", "false"));
    QVERIFY(console.waitFor("get LEDNumber1", "1,00"));
    crackle();
    QCOMPARE(dispenser.command("click Button5"), ok);
    QVERIFY(console.waitFor("enabled Button9", "true"));
    QDeadlineTimer quiet(5s);
    while (tap.noisePending() > 0 && !quiet.hasExpired())
        QThread::msleep(10);
    QCOMPARE(tap.noisePending(), 0);

    // The console stops polling; the monitor stops listening, which ends the last group, then
    // stops the capture.
    console.closePort();
    QThread::msleep(300);
    monitor.closePort();
    QCOMPARE(monitor.command("capture off"), ok);
    QCOMPARE(monitor.command("visible CaptureIndicator"), QStringLiteral("false"));

    const QList<Heard> frames = monitorFrames(monitor.logLines());
    QVERIFY2(frames.size() > 40, qPrintable(QString::number(frames.size())));
    // Whole, the noise put on the line aside.
    QVERIFY_CAPTURE_WHOLE(path, capturecheck::Planted::NotFrames);
    bool decoded = false;
    const QList<Packet> packets = decode(path, &decoded);
    QVERIFY(decoded);

    const QString interfaceName = QStringLiteral("EmulMonitor ") + tap.monitorEnd(0)
        + (ports == 2 ? QStringLiteral(" + ") + tap.monitorEnd(1) : QString());
    // Every packet is the dissector's, on the monitor's interface; noise says why it is noise.
    QList<Heard> captured;
    int noisy = 0;
    for (const Packet &p : packets) {
        QCOMPARE(p.protocols, QStringLiteral("dispenser"));
        QCOMPARE(p.interfaceName, interfaceName);
        const qsizetype kind =
            flags.indexOf(p.direction.isEmpty() ? QStringLiteral("0x00000000") : p.direction);
        QVERIFY2(kind >= 0, qPrintable(p.direction));
        captured.append({p.direction, p.bytes});
        if (p.comment.startsWith(QLatin1String("rejected: ")))
            ++noisy;
        else
            QVERIFY2(p.comment.isEmpty(), qPrintable(p.comment));
    }
    // The packets are the monitor's frames, in order, byte for byte, each with its direction.
    QList<Heard> expected;
    int noiseFrames = 0;
    for (const Heard &f : frames) {
        const bool isNoise = f.what == QStringLiteral("Шум:");
        noiseFrames += isNoise ? 1 : 0;
        const int kind = f.what == QStringLiteral("Запрос:") ? 0 : isNoise ? 2 : 1;
        expected.append({flags[kind], f.bytes});
    }
    QCOMPARE(captured, expected);
    QCOMPARE(noisy, noiseFrames);
    QVERIFY(noiseFrames >= 3);

    QCOMPARE(monitor.events(), QStringList());
    QCOMPARE(console.quit(), 0);
    QCOMPARE(dispenser.quit(), 0);
    QCOMPARE(monitor.quit(), 0);
}

QTEST_GUILESS_MAIN(TestMonitorCapture)
#include "tst_monitorcapture.moc"
