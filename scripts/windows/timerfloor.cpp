// timerfloor: the floor of a reply under Windows (or Wine), for comparison with the dispenser's
// reply latency. Runs COUNT single-shot 25 ms Qt::PreciseTimer timers one after another in a Qt
// event loop, as the dispenser's silence timer runs, and prints how long each took from starting
// it to its handler running: "timer n min p50 p99 max" in milliseconds.
//
//   timerfloor.exe [COUNT]     (built and run by scripts/windows/replytiming.sh)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::vector<double> took;
    took.reserve(std::size_t(count));
    QElapsedTimer clock;
    const auto next = [&](auto &&self) -> void {
        if (int(took.size()) == count) {
            app.quit();
            return;
        }
        clock.start();
        QTimer::singleShot(25, Qt::PreciseTimer, &app, [&, self] {
            took.push_back(double(clock.nsecsElapsed()) / 1e6);
            self(self);
        });
    };
    QTimer::singleShot(0, &app, [&] { next(next); });
    app.exec();
    std::sort(took.begin(), took.end());
    const auto at = [&](double q) { return took[std::size_t(q * double(took.size() - 1))]; };
    std::printf("timer %d %.1f %.1f %.1f %.1f\n", count, took.front(), at(0.5), at(0.99),
                took.back());
    return 0;
}
