// Garbage on the line: random bytes, half frames, frames for other dispensers and frames with a
// wrong check byte. Neither program may answer or act on any of it, and correct traffic must
// resume as soon as the garbage stops.

#include "tests/common/qtbytes.h"
#include "tests/common/programdriver.h"
#include "tests/common/ptypair.h"

#include <QtTest>

#include <random>

using namespace std::chrono_literals;

namespace {

// One piece of garbage. No piece is a valid frame for dispenser 1: random bytes never hold STX,
// a half frame is cut before its check byte, and whole frames carry another address or a
// spoiled check byte.
QByteArray garbage(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> kind(0, 3), length(1, 40), byte(0, 255);
    switch (kind(rng)) {
    case 0: {
        QByteArray out;
        for (int n = length(rng); n > 0; --n) {
            int b = byte(rng);
            out += char(b == 0x02 ? 0x03 : b);
        }
        return out;
    }
    case 1: return fakes::qbytes(fakes::frame("01V1;000100;0250")).left(1 + length(rng) % 16);
    case 2: return fakes::qbytes(fakes::frame(length(rng) % 2 ? "02S" : "13S11"));
    default: {
        QByteArray f = fakes::qbytes(fakes::frame("01S"));
        f[f.size() - 1] = char(f[f.size() - 1] ^ (1 + byte(rng) % 255));
        return f;
    }
    }
}

} // namespace

class TestGarbage : public QObject
{
    Q_OBJECT
private slots:
    void dispenserAnswersOnlyValidFramesForIt();
    void consoleRecoversWithinOneTick();
};

void TestGarbage::dispenserAnswersOnlyValidFramesForIt()
{
    PtyPair line;
    ProgramDriver dispenser(dispenserProgram(), line.slavePath());
    QVERIFY(dispenser.started());
    QCOMPARE(dispenser.command("click Button1"), QStringLiteral("ok"));
    QCOMPARE(dispenser.command("get Button1"), QStringLiteral("Отключить"));

    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> pause(0, 40);
    for (int i = 0; i < 120; ++i) {
        line.write(garbage(rng));
        QVERIFY2(line.read(1, std::chrono::milliseconds(pause(rng))).isEmpty(),
                 "the dispenser answered garbage");
    }
    // Whatever the garbage left in the buffer is dropped with the next 25 ms of silence.
    QVERIFY(line.read(1, 100ms).isEmpty());
    line.write(fakes::qbytes(fakes::frame("01S")));
    QCOMPARE(line.read(7, 2s), fakes::qbytes(fakes::frame("01S10")));
    QCOMPARE(dispenser.events(), QStringList());
}

void TestGarbage::consoleRecoversWithinOneTick()
{
    PtyPair line;
    ProgramDriver console(consoleProgram(), line.slavePath());
    QVERIFY(console.started());
    QCOMPARE(console.command("set Edit3 100"), QStringLiteral("ok"));
    QCOMPARE(console.command("click Button1"), QStringLiteral("ok"));

    const QByteArray status = fakes::qbytes(fakes::frame("01S"));
    std::mt19937 rng(7);
    // Garbage answers every request: the console keeps asking for the status.
    for (int tick = 0; tick < 12; ++tick) {
        QCOMPARE(line.read(status.size(), 2s), status);
        line.write(garbage(rng));
    }
    QCOMPARE(console.command("visible Label10"), QStringLiteral("false"));
    // The garbage stops: the request after the first valid reply already follows it.
    QCOMPARE(line.read(status.size(), 2s), status);
    line.write(fakes::qbytes(fakes::frame("01S21"))); // Calling, nozzle 1 lifted
    QCOMPARE(line.read(status.size(), 2s), status);
    QCOMPARE(console.command("visible Label10"), QStringLiteral("true"));
    QCOMPARE(console.command("enabled Button5"), QStringLiteral("true"));
    QCOMPARE(console.events(), QStringList());
}

QTEST_GUILESS_MAIN(TestGarbage)
#include "tst_garbage.moc"
