// The monitor's frames as capture packets: the direction each kind of frame gets on one port and
// on two, noise's comment, and the packet written to the capture whole, stamped at the frame's
// first byte on the wall clock.

#include "record/capture.h"
#include "monitor/window/monitorcapture.h"
#include "tests/common/capturecheck.h"

#include <QtTest>

using monitor::Direction;
using monitor::MonitorFrame;

// Runs frames built by hand through the monitor's conversion to capture packets and compares the
// results. The table of rows feeds monitorPacket() with a kind of frame, its port and the number
// of ports, and checks the bytes, direction and comment that come back. A separate test sends one
// frame through capturePacket() into a temporary file and compares that file byte for byte with
// blocks built by Capture's own functions. The tests share only frameOf(), so they can run in any
// order.
Q_DECLARE_METATYPE(Capture::Direction)
Q_DECLARE_METATYPE(monitor::Direction)

namespace {

// The times are left for the caller to set, and the reason matters only to rows whose frame is
// noise.
MonitorFrame frameOf(const QByteArray &bytes, Direction direction, int port,
                     wire::Rejection reason = wire::Rejection::Length)
{
    MonitorFrame frame;
    frame.port = port;
    frame.direction = direction;
    frame.bytes.assign(bytes.begin(), bytes.end());
    frame.reason = reason;
    return frame;
}

} // namespace

class TestMonitorPacket : public QObject
{
    Q_OBJECT
private slots:
    void packetOfFrame_data();
    void packetOfFrame();
    void writtenStampedAtFirstByte();
};

void TestMonitorPacket::packetOfFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<monitor::Direction>("kind");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("ports");
    QTest::addColumn<Capture::Direction>("direction");
    QTest::addColumn<QString>("comment");
    // The literals are split because a hex escape takes every hex digit after it: "\x0201S" would
    // run 02 and 01 together.
    const QByteArray request("\x02"
                             "01S"
                             "\x53",
                             5);
    const QByteArray reply("\x02"
                           "01S10"
                           "\x53",
                           7);
    // The length is given because the last byte is zero, and a length found by scanning would stop
    // at 2.
    const QByteArray crackle("\xFF\x41\x00", 3);
    // The check byte expected below is the XOR of the characters after 0x02: 0x30 ^ 0x31 ^ 0x53 =
    // 0x52, so 0x41 is rejected.
    const QByteArray spoilt("\x02"
                            "01S"
                            "\x41",
                            5);
    using C = Capture::Direction;
    QTest::newRow("request, one port")
        << request << Direction::Request << 0 << 1 << C::Outbound << QString();
    QTest::newRow("reply, one port")
        << reply << Direction::Reply << 0 << 1 << C::Inbound << QString();
    QTest::newRow("request, two ports")
        << request << Direction::Request << 0 << 2 << C::Outbound << QString();
    QTest::newRow("reply, two ports")
        << reply << Direction::Reply << 1 << 2 << C::Inbound << QString();
    // With one port carrying both directions, noise can't be given a side. With two, the port
    // decides: 0 is outbound, 1 inbound.
    QTest::newRow("noise, one port")
        << crackle << Direction::Noise << 0 << 1 << C::Unknown << "rejected: too short, 3 bytes";
    QTest::newRow("noise, the console's port")
        << spoilt << Direction::Noise << 0 << 2 << C::Outbound
        << "rejected: check byte 0x41, should be 0x52";
    QTest::newRow("noise, the dispenser's port")
        << crackle << Direction::Noise << 1 << 2 << C::Inbound << "rejected: too short, 3 bytes";
}

void TestMonitorPacket::packetOfFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(monitor::Direction, kind);
    QFETCH(int, port);
    QFETCH(int, ports);
    QFETCH(Capture::Direction, direction);
    QFETCH(QString, comment);
    // Request and reply rows of five bytes or more also get CheckByte here, yet expect an empty
    // comment: the reason must not show unless the frame is noise.
    const wire::Rejection reason =
        bytes.size() < 5 ? wire::Rejection::Length : wire::Rejection::CheckByte;
    const monitor::MonitorPacket packet =
        monitor::monitorPacket(frameOf(bytes, kind, port, reason), ports);
    QCOMPARE(packet.bytes, bytes);
    QCOMPARE(packet.direction, direction);
    QCOMPARE(packet.comment, comment);
}

// The packet goes into the capture as the writer makes it, its time the first byte's: as long
// before the wall clock's now as it is before the steady clock's.
void TestMonitorPacket::writtenStampedAtFirstByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("heard.pcapng"));
    Capture capture;
    QVERIFY(capture.open(path, QStringLiteral("EmulMonitor /dev/ttyS0"), QStringLiteral("9600")));
    const QByteArray reply("\x02"
                           "01S10"
                           "\x53",
                           7);
    MonitorFrame frame = frameOf(reply, Direction::Reply, 0);
    // First byte to steady now is 5'250'000 - 5'000'000 = 250'000 us, the amount taken from
    // wallNow below. Stamping by lastUs would give 244'000 and fail.
    frame.firstUs = 5'000'000;
    frame.lastUs = 5'006'000;
    const std::int64_t wallNow = 1'700'000'000'000'000;
    monitor::capturePacket(capture, frame, 1, wallNow, 5'250'000);
    capture.close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const QByteArray header = Capture::sectionHeaderBlock()
        + Capture::interfaceBlock(QStringLiteral("EmulMonitor /dev/ttyS0"), QStringLiteral("9600"));
    QVERIFY(written.startsWith(header));
    // Comparing all that follows the header also proves that exactly one packet was written, with
    // nothing after it.
    QCOMPARE(written.mid(header.size()),
             Capture::packetBlock(Capture::Direction::Inbound, reply, wallNow - 250'000, {}));
    QVERIFY_CAPTURE_WHOLE(path);
}

QTEST_GUILESS_MAIN(TestMonitorPacket)
#include "tst_monitorpacket.moc"
