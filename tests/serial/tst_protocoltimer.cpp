// The message-loop timer's rules, on real time. Periods are long and margins wide, because the
// machines that run this are shared: the checks tell a schedule that was kept from one that was
// restarted hundreds of milliseconds later, not how punctual the timer is.

#include "serial/protocoltimer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

constexpr int kPeriodMs = 600;
constexpr int kTouchAtMs = 300; // when the running timer is set again
constexpr int kEarlyMs = 15; // a timer may fire a little before its nominal time
constexpr int kLateMs = 180; // and, on a loaded machine, quite a bit after it

// Runs the event loop until the timer first fires (or the time-out); returns the elapsed time
// at that first expiry, or -1 when it did not fire.
qint64 firstExpiry(ProtocolTimer &timer, const QElapsedTimer &clock, int timeoutMs)
{
    qint64 firedAt = -1;
    QEventLoop loop;
    timer.OnTimer = [&] {
        if (firedAt < 0)
            firedAt = clock.elapsed();
        loop.quit();
    };
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    timer.OnTimer = nullptr;
    return firedAt;
}

} // namespace

class TestProtocolTimer : public QObject
{
    Q_OBJECT

private slots:
    void firesPeriodicallyUntilDisabled();
    void settingItAgain_data();
    void settingItAgain();
    void zeroIntervalNeverFires();
    void disabledTimerDoesNotFire();
};

void TestProtocolTimer::firesPeriodicallyUntilDisabled()
{
    ProtocolTimer timer;
    QCOMPARE(timer.enabled(), false);
    timer.setInterval(50);
    QCOMPARE(timer.interval(), 50);

    QElapsedTimer clock;
    QList<qint64> ticks;
    QEventLoop loop;
    timer.OnTimer = [&] {
        ticks << clock.elapsed();
        if (ticks.size() == 4) {
            timer.setEnabled(false);
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
        }
    };
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    clock.start();
    timer.setEnabled(true);
    QVERIFY(timer.enabled());
    loop.exec();

    // Four ticks, the n-th no earlier than n periods after enabling (a late tick may be followed
    // by a shorter gap: the timer keeps its phase); none after disabling.
    QCOMPARE(ticks.size(), 4);
    for (int i = 0; i < ticks.size(); ++i)
        QVERIFY2(ticks[i] >= (i + 1) * 50 - kEarlyMs,
                 qPrintable(QStringLiteral("tick %1 at %2 ms").arg(i + 1).arg(ticks[i])));
    QVERIFY(!timer.enabled());
}

void TestProtocolTimer::settingItAgain_data()
{
    // A timer runs with kPeriodMs; at kTouchAtMs it is set again. It then first fires either on
    // its old schedule (kPeriodMs) or restarted from the touch (kTouchAtMs + the new interval).
    QTest::addColumn<int>("newInterval");
    QTest::addColumn<bool>("disableFirst");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("same interval: keeps its schedule") << kPeriodMs << false << false;
    QTest::newRow("enabled again: keeps its schedule") << -1 << false << false;
    QTest::newRow("changed interval: restarts") << kPeriodMs - 100 << false << true;
    QTest::newRow("disabled and enabled: restarts") << -1 << true << true;
}

void TestProtocolTimer::settingItAgain()
{
    QFETCH(int, newInterval);
    QFETCH(bool, disableFirst);
    QFETCH(bool, restarts);

    ProtocolTimer timer;
    timer.setInterval(kPeriodMs);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);

    QTimer::singleShot(kTouchAtMs, &timer, [&] {
        if (disableFirst)
            timer.setEnabled(false);
        if (newInterval >= 0)
            timer.setInterval(newInterval);
        timer.setEnabled(true);
    });
    const qint64 fired = firstExpiry(timer, clock, 3000);
    QVERIFY2(fired >= 0, "the timer never fired");

    const int interval = newInterval >= 0 ? newInterval : kPeriodMs;
    const qint64 expected = restarts ? kTouchAtMs + interval : kPeriodMs;
    QVERIFY2(fired >= expected - kEarlyMs,
             qPrintable(QStringLiteral("fired at %1 ms, expected %2").arg(fired).arg(expected)));
    // The two outcomes lie at least 200 ms apart; this tells a kept schedule from a restart.
    QVERIFY2(fired < expected + kLateMs,
             qPrintable(QStringLiteral("fired at %1 ms, expected %2").arg(fired).arg(expected)));
    QCOMPARE(timer.interval(), interval);
}

void TestProtocolTimer::zeroIntervalNeverFires()
{
    ProtocolTimer timer;
    timer.setInterval(0);
    timer.setEnabled(true);
    QVERIFY(timer.enabled());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(firstExpiry(timer, clock, 400), qint64(-1));

    // A real interval set on the enabled timer starts it.
    timer.setInterval(50);
    clock.restart();
    const qint64 fired = firstExpiry(timer, clock, 2000);
    QVERIFY2(fired >= 50 - kEarlyMs, qPrintable(QString::number(fired)));

    // And back to 0 stops it again, while it stays enabled.
    timer.setInterval(0);
    QVERIFY(timer.enabled());
    clock.restart();
    QCOMPARE(firstExpiry(timer, clock, 300), qint64(-1));
}

void TestProtocolTimer::disabledTimerDoesNotFire()
{
    ProtocolTimer timer;
    timer.setInterval(30);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(firstExpiry(timer, clock, 300), qint64(-1));

    // Disabling a running timer stops it, whatever its interval does afterwards.
    timer.setEnabled(true);
    timer.setEnabled(false);
    timer.setInterval(40);
    clock.restart();
    QCOMPARE(firstExpiry(timer, clock, 300), qint64(-1));
}

QTEST_GUILESS_MAIN(TestProtocolTimer)
#include "tst_protocoltimer.moc"
