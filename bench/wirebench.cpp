// wirebench: timing of both emulators measured on the wire.
//
// The programs run headless with their control channel (--headless --control --port PATH). The
// bench talks to a program's port through the master side of a pseudo-terminal, or connects the
// two programs with a socat null-modem cable, and takes every time stamp with CLOCK_MONOTONIC the
// moment poll() reports the byte. Nothing waits a fixed time and hopes: every wait ends on a byte,
// an answer of the control channel, or a deadline that is reported as a failure.
//
//   a  dispenser reply latency: last request byte written -> first reply byte read (S and T)
//   b  console poll period: first byte of one request -> first byte of the next, without replies
//   c  fastest sustained exchange: console and dispenser over socat, no reply lost
//   d  idle cost: CPU time of each program polling at 300 ms (fresh log, then a long one), and
//      with the ports closed
//
// Exit status: 0 when every reply and request was as expected, 1 when one was early, missing or
// wrong (a, b), 2 when the bench could not run. Losses at short periods (c) and missed goals are
// measurements, reported in the tables, not failures.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The protocol's end-of-frame silence: no reply may start earlier.
constexpr double kSilenceMs = 25.0;
// Goals of the reply latency.
constexpr double kGoalP50Ms = 25.8;
constexpr double kGoalP99Ms = 27.0;
// Goal of the idle cost while polling, in per cent of one core.
constexpr double kGoalIdlePercent = 0.5;
// d: the log length at which the idle cost is taken in its steady state.
constexpr int kLongLogLines = 2000;

// Caption of Button1 while the port is open, in both programs.
const QString kCloseCaption = QStringLiteral("Отключить");
const QString kSeparatorLine = QStringLiteral("---------------------------------");

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Waits for `fd` to become readable until the monotonic deadline; false on time-out.
bool waitReadable(int fd, double deadlineMs)
{
    for (;;) {
        const double left = deadlineMs - nowMs();
        if (left <= 0)
            return false;
        // ppoll takes the time-out with nanosecond resolution; poll() would round to whole ms.
        timespec ts{};
        ts.tv_sec = time_t(left / 1e3);
        ts.tv_nsec = long((left - double(ts.tv_sec) * 1e3) * 1e6);
        pollfd p{fd, POLLIN, 0};
        const int r = ppoll(&p, 1, &ts, nullptr);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
    }
}

void pauseMs(double ms)
{
    const double deadline = nowMs() + ms;
    while (nowMs() < deadline) {
        const double left = deadline - nowMs();
        timespec ts{time_t(left / 1e3), long(std::fmod(left, 1e3) * 1e6)};
        nanosleep(&ts, nullptr);
    }
}

// The check byte: exclusive-or of everything after STX and before the check byte itself.
Bytes frame(const std::string &body)
{
    Bytes f{0x02};
    std::uint8_t check = 0;
    for (char c : body) {
        f.push_back(std::uint8_t(c));
        check ^= std::uint8_t(c);
    }
    f.push_back(check);
    return f;
}

QString hex(const Bytes &bytes)
{
    QStringList parts;
    for (std::uint8_t b : bytes)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u' ');
}

// The machine, for the record: the timings depend on it.
QString machine()
{
    QString model;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray &line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
    return QStringLiteral("%1 x %2").arg(sysconf(_SC_NPROCESSORS_ONLN)).arg(model);
}

// Other load on the machine shows in every timing here.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromUtf8(file.readAll().split(' ').mid(0, 3).join(' '));
}

// ---- statistics -----------------------------------------------------------------------------

struct Summary
{
    int count = 0;
    double min = 0, p50 = 0, p99 = 0, max = 0, mean = 0;
};

// Nearest-rank percentiles.
Summary summarize(std::vector<double> values)
{
    Summary s;
    s.count = int(values.size());
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        const auto i = std::size_t(std::ceil(p * double(values.size())));
        return values[std::min(values.size() - 1, i == 0 ? 0 : i - 1)];
    };
    s.min = values.front();
    s.max = values.back();
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / double(values.size());
    return s;
}

// A plain text table: columns padded to their widest cell, numbers right-aligned.
class Table
{
public:
    explicit Table(QStringList header)
        : m_rows{std::move(header)}
    {
    }
    void add(QStringList row) { m_rows.push_back(std::move(row)); }
    void print(const QString &title) const
    {
        std::vector<qsizetype> width(m_rows.front().size(), 0);
        for (const QStringList &row : m_rows)
            for (qsizetype i = 0; i < row.size(); ++i)
                width[i] = std::max(width[i], row[i].size());
        std::printf("\n%s\n\n", qPrintable(title));
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            QString line;
            for (qsizetype i = 0; i < m_rows[r].size(); ++i) {
                const QString &cell = m_rows[r][i];
                line += i == 0 ? cell.leftJustified(width[i]) : cell.rightJustified(width[i]);
                line += QStringLiteral("  ");
            }
            std::printf("%s\n", qPrintable(line.trimmed()));
            if (r == 0) {
                QString rule;
                for (qsizetype w : width)
                    rule += QString(w, u'-') + QStringLiteral("  ");
                std::printf("%s\n", qPrintable(rule.trimmed()));
            }
        }
        std::fflush(stdout);
    }

private:
    std::vector<QStringList> m_rows;
};

QString ms(double v, int decimals = 3)
{
    return QString::number(v, 'f', decimals);
}

// ---- a pseudo-terminal standing in for the far end of the cable -----------------------------

class Pty
{
public:
    Pty()
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_slavePath = QString::fromLocal8Bit(name);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // The programs must not inherit our ends; the slave stays open here so that the master
        // sees no hang-up while the program opens and closes its port.
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty()
    {
        ::close(m_master);
        ::close(m_slave);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    QString slavePath() const { return m_slavePath; }
    int fd() const { return m_master; }

    void write(const Bytes &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw std::runtime_error("write to the pseudo-terminal failed");
        }
    }
    // Appends whatever is waiting; returns the number of bytes read.
    int readAvailable(Bytes &into)
    {
        int total = 0;
        std::uint8_t buf[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                return total;
            into.insert(into.end(), buf, buf + n);
            total += int(n);
        }
    }
    // Throws away what is waiting; returns how many bytes that was.
    int drain()
    {
        Bytes junk;
        return readAvailable(junk);
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// ---- one program driven through its control channel ----------------------------------------

class Program
{
public:
    Program(const QString &path, const QString &port)
        : m_name(QFileInfo(path).fileName())
    {
        if (!QFileInfo(path).isExecutable())
            throw std::runtime_error(qPrintable(QStringLiteral("not an executable: ") + path));
        // The programs' own warnings go to our standard error, their answers to us.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(path,
                        {QStringLiteral("--headless"), QStringLiteral("--control"),
                         QStringLiteral("--port"), port});
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error(qPrintable(m_name + QStringLiteral(" did not start")));
        // The first answer proves the control channel is up.
        command(QStringLiteral("get Button1"), 20000);
    }
    ~Program() { quit(); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    qint64 pid() const { return m_process.processId(); }
    const QString &name() const { return m_name; }

    // Sends one command and returns its answer line; box lines that come meanwhile are kept in
    // events().
    QString command(const QString &line, int timeoutMs = 10000)
    {
        send(line);
        return readAnswer(line, nowMs() + timeoutMs);
    }
    // "log FROM": the pane's lines from index `from` on.
    QStringList logFrom(int from, int timeoutMs = 60000)
    {
        const QString cmd = QStringLiteral("log %1").arg(from);
        send(cmd);
        const double deadline = nowMs() + timeoutMs;
        QStringList lines;
        for (QString l = readAnswer(cmd, deadline); l != QStringLiteral(".");
             l = readLine(cmd, deadline))
            lines << l;
        return lines;
    }
    int logCount() { return command(QStringLiteral("log")).toInt(); }

    // Opens the port with Button1 and proves it open by the button's caption.
    void openPort()
    {
        expectOk(QStringLiteral("click Button1"));
        const QString caption = command(QStringLiteral("get Button1"));
        if (caption != kCloseCaption)
            throw std::runtime_error(qPrintable(m_name + QStringLiteral(" did not open its port: ")
                                                + m_events.join(QStringLiteral("; "))));
    }
    void closePort()
    {
        expectOk(QStringLiteral("click Button1"));
        if (command(QStringLiteral("get Button1")) == kCloseCaption)
            throw std::runtime_error(
                qPrintable(m_name + QStringLiteral(" did not close its port")));
    }
    void expectOk(const QString &line)
    {
        const QString answer = command(line);
        if (answer != QStringLiteral("ok"))
            throw std::runtime_error(
                qPrintable(m_name + QStringLiteral(": ") + line + QStringLiteral(" -> ") + answer));
    }

    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    void send(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(5000);
    }
    QString readLine(const QString &cmd, double deadline)
    {
        for (;;) {
            const qsizetype end = m_pending.indexOf('\n');
            if (end >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(end));
                m_pending.remove(0, end + 1);
                return line;
            }
            const double left = deadline - nowMs();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                throw std::runtime_error(
                    qPrintable(m_name + QStringLiteral(" gave no answer to ") + cmd));
            if (m_process.waitForReadyRead(int(std::ceil(left))))
                m_pending += m_process.readAllStandardOutput();
        }
    }
    QString readAnswer(const QString &cmd, double deadline)
    {
        for (;;) {
            const QString line = readLine(cmd, deadline);
            if (line.startsWith(QStringLiteral("box: "))
                || line.startsWith(QStringLiteral("error-report: "))
                || line.startsWith(QStringLiteral("save-dialog: "))) {
                m_events << line;
                continue;
            }
            return line;
        }
    }

    QString m_name;
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_events;
};

// ---- a socat null-modem cable in a private folder -------------------------------------------

class Cable
{
public:
    Cable()
        : m_dir(QDir(runtimeRoot()).filePath(QStringLiteral("wirebench.XXXXXX")))
    {
        if (!m_dir.isValid())
            throw std::runtime_error("cannot create a private folder for the cable");
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_socat.setProcessChannelMode(QProcess::ForwardedChannels);
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=") + dispenserEnd(),
                       QStringLiteral("pty,raw,echo=0,link=") + consoleEnd()});
        if (!m_socat.waitForStarted(5000))
            throw std::runtime_error("socat did not start");
        // socat creates the links once both pseudo-terminals exist.
        const double deadline = nowMs() + 10000;
        while (!(QFileInfo::exists(dispenserEnd()) && QFileInfo::exists(consoleEnd()))) {
            if (nowMs() > deadline || m_socat.state() == QProcess::NotRunning)
                throw std::runtime_error("socat did not create the cable");
            m_socat.waitForFinished(10); // returns early only if socat ends
        }
    }
    ~Cable()
    {
        m_socat.terminate();
        if (!m_socat.waitForFinished(5000)) {
            m_socat.kill();
            m_socat.waitForFinished(5000);
        }
    }
    QString dispenserEnd() const { return m_dir.filePath(QStringLiteral("dispenser")); }
    QString consoleEnd() const { return m_dir.filePath(QStringLiteral("console")); }
    qint64 pid() const { return m_socat.processId(); }

private:
    static QString runtimeRoot()
    {
        const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
        return xdg.isEmpty() || !QFileInfo(QString::fromLocal8Bit(xdg)).isDir()
            ? QDir::tempPath()
            : QString::fromLocal8Bit(xdg);
    }
    QTemporaryDir m_dir;
    QProcess m_socat;
};

// ---- options --------------------------------------------------------------------------------

struct Options
{
    QString dispenser;
    QString console;
    QString only;
    int requests = 1000;
    double gapMs = 5;
    int exchanges = 10000;
    QList<int> periods{60, 50, 45, 40, 35, 30, 28, 26};
    int idleSeconds = 60;
    QString samplesPath; // every sample of a and b as CSV, when given
    QString dumpDir; // both logs of every run of c, when given
};

// Raw samples for a closer look than the tables give (--samples).
class SampleLog
{
public:
    void open(const QString &path)
    {
        if (path.isEmpty())
            return;
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            throw std::runtime_error(qPrintable(QStringLiteral("cannot write ") + path));
        m_file.write("part,series,index,ms\n");
    }
    void add(const QString &part, const QString &series, const std::vector<double> &values)
    {
        if (!m_file.isOpen())
            return;
        for (std::size_t i = 0; i < values.size(); ++i)
            m_file.write(QStringLiteral("%1,%2,%3,%4\n")
                             .arg(part, series)
                             .arg(i)
                             .arg(values[i], 0, 'f', 4)
                             .toUtf8());
        m_file.flush();
    }

private:
    QFile m_file;
};
SampleLog samples;

// ---- a: dispenser reply latency -------------------------------------------------------------

struct Kind
{
    QString name;
    Bytes request;
    Bytes reply;
};

bool benchReplyLatency(const Options &o)
{
    // Dispenser 1 with nozzle 1 selected, as the window starts; fresh after opening: Idle, nozzle
    // hanging, no fuelling yet, so volume, amount and unit price are all zero.
    const std::vector<Kind> kinds{
        {QStringLiteral("S"), frame("01S"), frame("01S10")},
        {QStringLiteral("T"), frame("01T"), frame("01T1a1;000000;000000;0000")},
    };

    Pty pty;
    Program dispenser(o.dispenser, pty.slavePath());
    dispenser.openPort();
    pty.drain();

    Table table({QStringLiteral("request"), QStringLiteral("n"), QStringLiteral("min ms"),
                 QStringLiteral("p50 ms"), QStringLiteral("p99 ms"), QStringLiteral("max ms"),
                 QStringLiteral("< 25.0 ms"), QStringLiteral("no reply"),
                 QStringLiteral("wrong bytes")});
    bool ok = true;
    QStringList notes;
    for (const Kind &kind : kinds) {
        std::vector<double> latencies;
        int early = 0, missing = 0, wrong = 0;
        for (int i = 0; i < o.requests; ++i) {
            // Anything that arrived since the last reply was complete is not a reply of ours.
            if (pty.drain() > 0)
                ++wrong;
            pty.write(kind.request);
            const double sent = nowMs();
            if (!waitReadable(pty.fd(), sent + 1000)) {
                ++missing;
                continue;
            }
            const double first = nowMs();
            Bytes reply;
            pty.readAvailable(reply);
            while (reply.size() < kind.reply.size() && waitReadable(pty.fd(), first + 200))
                pty.readAvailable(reply);
            const double latency = first - sent;
            latencies.push_back(latency);
            if (latency < kSilenceMs)
                ++early;
            if (reply != kind.reply) {
                if (wrong == 0)
                    notes << QStringLiteral("%1: expected %2, got %3")
                                 .arg(kind.name, hex(kind.reply), hex(reply));
                ++wrong;
            }
            // A console gives the dispenser the rest of its poll period; leave it a moment
            // to finish logging before the next request (bytes arriving meanwhile count as
            // wrong at the next drain).
            if (o.gapMs > 0)
                pauseMs(o.gapMs);
        }
        samples.add(QStringLiteral("a"), kind.name, latencies);
        const Summary s = summarize(latencies);
        table.add({kind.name, QString::number(s.count), ms(s.min), ms(s.p50), ms(s.p99), ms(s.max),
                   QString::number(early), QString::number(missing), QString::number(wrong)});
        const bool goal = s.count > 0 && s.p50 <= kGoalP50Ms && s.p99 <= kGoalP99Ms;
        notes << QStringLiteral("%1: p50 %2 ms (goal <= %3), p99 %4 ms (goal <= %5): %6")
                     .arg(kind.name, ms(s.p50), ms(kGoalP50Ms, 1), ms(s.p99), ms(kGoalP99Ms, 1),
                          goal ? QStringLiteral("met") : QStringLiteral("MISSED"));
        ok = ok && early == 0 && missing == 0 && wrong == 0;
    }
    // The machine's own floor for comparison: a bare 25 ms precise timer in this process, as
    // long from starting it to its handler running. What it adds to 25 ms is what the
    // dispenser's silence timer gets too, before any work of the dispenser's own.
    {
        std::vector<double> late;
        QEventLoop loop;
        for (int i = 0; i < o.requests; ++i) {
            const double started = nowMs();
            double fired = 0;
            QTimer::singleShot(int(kSilenceMs), Qt::PreciseTimer, &loop, [&] {
                fired = nowMs();
                loop.quit();
            });
            loop.exec();
            late.push_back(fired - started);
            if (o.gapMs > 0)
                pauseMs(o.gapMs);
        }
        samples.add(QStringLiteral("a"), QStringLiteral("timer"), late);
        const Summary s = summarize(late);
        table.add({QStringLiteral("(timer)"), QString::number(s.count), ms(s.min), ms(s.p50),
                   ms(s.p99), ms(s.max), QStringLiteral("-"), QStringLiteral("-"),
                   QStringLiteral("-")});
        notes << QStringLiteral("(timer): a bare 25 ms Qt::PreciseTimer in the bench itself, "
                                "for the machine's floor");
    }
    table.print(QStringLiteral("a. Dispenser reply latency over a pseudo-terminal "
                               "(last request byte written -> first reply byte read; "
                               "%1 requests each, %2 ms pause after each reply)")
                    .arg(o.requests)
                    .arg(o.gapMs));
    for (const QString &n : notes)
        std::printf("   %s\n", qPrintable(n));
    dispenser.closePort();
    return ok;
}

// ---- b: console poll period -----------------------------------------------------------------

bool benchPollPeriod(const Options &o)
{
    const Bytes status = frame("01S");
    Pty pty;
    Program console(o.console, pty.slavePath());

    Table table({QStringLiteral("period ms"), QStringLiteral("intervals"),
                 QStringLiteral("median over ms"), QStringLiteral("p99 over ms"),
                 QStringLiteral("min over ms"), QStringLiteral("max over ms"),
                 QStringLiteral("wrong bytes")});
    bool ok = true;
    const std::vector<std::pair<int, int>> runs{{300, 100}, {50, 300}};
    for (const auto &[period, intervals] : runs) {
        console.expectOk(QStringLiteral("set Edit3 %1").arg(period));
        console.openPort();
        // Every tick without a reply sends the status request again; record the time the
        // first byte of each request reached us.
        std::vector<double> starts;
        std::size_t streamPos = 0;
        int wrong = 0;
        const double deadline = nowMs() + (intervals + 5) * period * 2.0 + 5000;
        while (int(starts.size()) < intervals + 1) {
            if (!waitReadable(pty.fd(), deadline))
                throw std::runtime_error("the console stopped polling");
            const double t = nowMs();
            Bytes chunk;
            pty.readAvailable(chunk);
            for (std::uint8_t b : chunk) {
                const std::size_t at = streamPos++ % status.size();
                if (at == 0)
                    starts.push_back(t);
                if (b != status[at])
                    ++wrong;
            }
        }
        console.closePort();
        pty.drain();
        std::vector<double> over;
        for (int i = 0; i < intervals; ++i)
            over.push_back(starts[i + 1] - starts[i] - period);
        samples.add(QStringLiteral("b"), QString::number(period), over);
        const Summary s = summarize(over);
        table.add({QString::number(period), QString::number(s.count), ms(s.p50), ms(s.p99),
                   ms(s.min), ms(s.max), QString::number(wrong)});
        ok = ok && wrong == 0;
    }
    table.print(QStringLiteral("b. Console poll period (first byte of a request -> first byte "
                               "of the next, no replies; interval minus period)"));
    return ok;
}

// ---- c: fastest sustained exchange ----------------------------------------------------------

struct Block
{
    QString received; // hex after "Прм:"
    QString sent; // hex after "Прд:"
};

// The log as blocks of four lines: received, state, sent, separator.
std::vector<Block> parseBlocks(const QStringList &lines, const QString &who)
{
    std::vector<Block> blocks;
    for (qsizetype i = 0; i + 3 < lines.size(); i += 4) {
        if (!lines[i].startsWith(QStringLiteral("Прм:"))
            || !lines[i + 1].startsWith(QStringLiteral("Режим-"))
            || !lines[i + 2].startsWith(QStringLiteral("Прд:")) || lines[i + 3] != kSeparatorLine)
            throw std::runtime_error(
                qPrintable(QStringLiteral("%1's log is not made of exchange blocks at line %2")
                               .arg(who)
                               .arg(i)));
        blocks.push_back({lines[i].mid(4).trimmed(), lines[i + 2].mid(4).trimmed()});
    }
    return blocks;
}

struct ExchangeRun
{
    int period = 0;
    int exchanges = 0;
    int consoleBlocks = 0;
    int dispenserBlocks = 0;
    int lost = 0; // requests whose reply did not reach the console within its period
    int unanswered = 0; // requests the dispenser never answered (taken in with others, or dropped)
    int merged = 0; // dispenser blocks whose request held several of the console's, run together
    int wrongReplies = 0; // dispenser replies other than the status reply in Idle
    double meanTickMs = 0;
};

ExchangeRun runExchanges(const Options &o, int period)
{
    ExchangeRun run;
    run.period = period;
    run.exchanges = o.exchanges;

    Cable cable;
    Program dispenser(o.dispenser, cable.dispenserEnd());
    Program console(o.console, cable.consoleEnd());
    dispenser.openPort();
    console.expectOk(QStringLiteral("set Edit3 %1").arg(period));
    const double opened = nowMs();
    console.openPort();

    // Block k+1 of the console carries the reply to the request of block k; wait for one block
    // more than the exchanges counted. Asking for the line count is cheap; ask about once a
    // second, or sooner near the expected end.
    const int wantLines = 4 * (o.exchanges + 1);
    const double deadline = opened + o.exchanges * (period * 2.0 + 5) + 30000;
    for (;;) {
        const int lines = console.logCount();
        if (lines >= wantLines)
            break;
        if (nowMs() > deadline)
            throw std::runtime_error("the console did not reach the number of exchanges");
        const double expectedLeft = double(wantLines - lines) / 4 * period;
        pauseMs(std::clamp(expectedLeft, 20.0, 1000.0));
    }
    const double ended = nowMs();
    console.closePort();

    const QStringList consoleLog = console.logFrom(0);
    const QStringList dispenserLog = dispenser.logFrom(0);
    if (!o.dumpDir.isEmpty()) {
        for (const auto &[log, who] : {std::pair{&consoleLog, QStringLiteral("console")},
                                       std::pair{&dispenserLog, QStringLiteral("dispenser")}}) {
            QFile file(
                QDir(o.dumpDir).filePath(QStringLiteral("%1-%2ms.log").arg(who).arg(period)));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(log->join(u'\n').toUtf8() + '\n');
        }
    }
    const std::vector<Block> c = parseBlocks(consoleLog, console.name());
    const std::vector<Block> d = parseBlocks(dispenserLog, dispenser.name());
    run.consoleBlocks = int(c.size());
    run.dispenserBlocks = int(d.size());
    run.meanTickMs = (ended - opened) / double(c.size());

    // The console asks for the status of an idle dispenser every time, so every request and
    // every reply of the run is the same frame: exchanges pair up by their order, not by their
    // contents. Every reply the dispenser sent must be the status reply, and the console's block
    // k + 1 must have received exactly it for request k to have been answered in time.
    const QString request = hex(frame("01S"));
    const QString reply = hex(frame("01S10"));
    int answered = 0;
    for (const Block &block : d) {
        if (block.sent == reply)
            ++answered;
        else
            ++run.wrongReplies;
        // Requests less than 25 ms apart reach the dispenser as one frame, which it drops; but a
        // run of three status requests passes the check byte and is answered once.
        if (block.received.size() > request.size())
            ++run.merged;
    }
    int requestsSent = 0;
    for (const Block &block : c)
        if (block.sent == request)
            ++requestsSent;
    run.unanswered = requestsSent - answered;
    for (int k = 0; k < o.exchanges; ++k)
        if (c[k].sent != request || c[k + 1].received != reply)
            ++run.lost;
    return run;
}

bool benchSustained(const Options &o)
{
    Table table({QStringLiteral("period ms"), QStringLiteral("exchanges"),
                 QStringLiteral("replies lost"), QStringLiteral("console blocks"),
                 QStringLiteral("dispenser blocks"), QStringLiteral("requests unanswered"),
                 QStringLiteral("run together"), QStringLiteral("wrong replies"),
                 QStringLiteral("mean tick ms")});
    int smallest = 0;
    bool allAbove = true;
    for (int period : o.periods) {
        const ExchangeRun r = runExchanges(o, period);
        table.add({QString::number(r.period), QString::number(r.exchanges), QString::number(r.lost),
                   QString::number(r.consoleBlocks), QString::number(r.dispenserBlocks),
                   QString::number(r.unanswered), QString::number(r.merged),
                   QString::number(r.wrongReplies), ms(r.meanTickMs)});
        if (r.lost == 0 && allAbove)
            smallest = period;
        else
            allAbove = false;
        std::fprintf(stderr, "c: period %d ms: %d lost of %d\n", period, r.lost, r.exchanges);
    }
    table.print(QStringLiteral("c. Sustained exchange over a socat cable (console polls, "
                               "dispenser answers; a reply is lost unless the console's next "
                               "block received exactly what the dispenser sent)"));
    if (smallest > 0)
        std::printf("   smallest period with no reply lost (and none lost at any longer one): "
                    "%d ms\n",
                    smallest);
    else
        std::printf("   replies were lost at every period tried\n");
    // Losses at short periods are the measurement, not a fault of the bench.
    return true;
}

// ---- d: idle cost ---------------------------------------------------------------------------

struct CpuSample
{
    double dispenser = 0, console = 0, socat = 0;
};

// CPU time of a process, all threads, in seconds, as the kernel's tick accounting has it:
// utime + stime of /proc/PID/stat.
double statCpuOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command name may hold blanks: fields are counted after its closing parenthesis, so
    // utime and stime (fields 14 and 15 of the line) are the 12th and 13th after it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The same from the scheduler's own count of the time the process's threads (those that have
// ended too) spent on a CPU, in nanoseconds: the process's CPU-time clock. Tick accounting charges
// a whole tick to whoever runs when it comes, which for a program that wakes for a fraction of a
// millisecond now and then can be far off.
double execCpuOf(qint64 pid)
{
    clockid_t clock{};
    timespec ts{};
    if (clock_getcpuclockid(pid_t(pid), &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool benchIdle(const Options &o)
{
    Cable cable;
    Program dispenser(o.dispenser, cable.dispenserEnd());
    Program console(o.console, cable.consoleEnd());

    // Per cent of one core over the window, by both counts.
    struct Window
    {
        CpuSample stat, exec;
    };
    auto measure = [&](int seconds) {
        auto take = [&](double (*cpuOf)(qint64)) {
            return CpuSample{cpuOf(dispenser.pid()), cpuOf(console.pid()), cpuOf(cable.pid())};
        };
        const CpuSample statBefore = take(statCpuOf), execBefore = take(execCpuOf);
        const double t0 = nowMs();
        pauseMs(seconds * 1000.0);
        const double wall = (nowMs() - t0) / 1000.0;
        const CpuSample statAfter = take(statCpuOf), execAfter = take(execCpuOf);
        auto percent = [wall](const CpuSample &before, const CpuSample &after) {
            return CpuSample{100 * (after.dispenser - before.dispenser) / wall,
                             100 * (after.console - before.console) / wall,
                             100 * (after.socat - before.socat) / wall};
        };
        return Window{percent(statBefore, statAfter), percent(execBefore, execAfter)};
    };

    // Port open, the console polling every 300 ms. The first seconds (opening, first layout of
    // the log) are not counted.
    dispenser.openPort();
    console.expectOk(QStringLiteral("set Edit3 300"));
    console.openPort();
    pauseMs(2000);
    const Window fresh = measure(o.idleSeconds);
    const int freshLines = console.logCount();

    // The same with logs of some length, as after the first minutes of a session: the scroll
    // bar's handle has shrunk to its smallest and no longer changes with every block. The logs
    // are filled by polling fast for a while; reopening the port keeps the panes' contents.
    console.closePort();
    console.expectOk(QStringLiteral("set Edit3 40"));
    console.openPort();
    const double fillDeadline = nowMs() + 120000;
    while (console.logCount() < kLongLogLines) {
        if (nowMs() > fillDeadline)
            throw std::runtime_error("the console did not fill its log");
        pauseMs(500);
    }
    console.closePort();
    console.expectOk(QStringLiteral("set Edit3 300"));
    console.openPort();
    pauseMs(2000);
    const int longFrom = console.logCount();
    const Window longLog = measure(o.idleSeconds);
    const int longLines = console.logCount();

    console.closePort();
    dispenser.closePort();
    pauseMs(1000);
    const Window closed = measure(o.idleSeconds);

    Table table({QStringLiteral("program"), QStringLiteral("polling, fresh log"),
                 QStringLiteral("polling, long log"), QStringLiteral("port closed")});
    auto cell = [](double stat, double exec) {
        return QStringLiteral("%1 (%2)").arg(ms(stat), ms(exec));
    };
    table.add({QStringLiteral("EmulTorvel (dispenser)"),
               cell(fresh.stat.dispenser, fresh.exec.dispenser),
               cell(longLog.stat.dispenser, longLog.exec.dispenser),
               cell(closed.stat.dispenser, closed.exec.dispenser)});
    table.add({QStringLiteral("EmulBirven (console)"), cell(fresh.stat.console, fresh.exec.console),
               cell(longLog.stat.console, longLog.exec.console),
               cell(closed.stat.console, closed.exec.console)});
    table.add({QStringLiteral("socat (the cable)"), cell(fresh.stat.socat, fresh.exec.socat),
               cell(longLog.stat.socat, longLog.exec.socat),
               cell(closed.stat.socat, closed.exec.socat)});
    table.print(
        QStringLiteral("d. Idle cost in % of one core over %1 s each, polling every 300 ms: "
                       "utime + stime from /proc/PID/stat (clock tick %2 ms), and in "
                       "brackets the process's CPU-time clock (clock_getcpuclockid)")
            .arg(o.idleSeconds)
            .arg(1000 / sysconf(_SC_CLK_TCK)));
    std::printf("   console log: fresh window ended at %d lines; long-log window ran from %d to %d "
                "lines\n",
                freshLines, longFrom, longLines);
    auto verdict = [](const CpuSample &sample) {
        return sample.dispenser <= kGoalIdlePercent && sample.console <= kGoalIdlePercent
            ? "met"
            : "MISSED";
    };
    std::printf("   goal <= %.1f %% of a core while polling, long log: %s by /proc/PID/stat, %s by "
                "the CPU-time clock; fresh log: %s, %s\n",
                kGoalIdlePercent, verdict(longLog.stat), verdict(longLog.exec), verdict(fresh.stat),
                verdict(fresh.exec));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // A program that ends while we write to it must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wirebench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures both emulators on the wire: a reply latency, b poll "
                       "period, c fastest sustained exchange, d idle cost."));
    parser.addHelpOption();
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    QCommandLineOption dispenserOpt(QStringLiteral("dispenser"),
                                    QStringLiteral("EmulTorvel to run."), QStringLiteral("path"),
                                    bin + QStringLiteral("/dispenser/window/EmulTorvel"));
    QCommandLineOption consoleOpt(QStringLiteral("console"), QStringLiteral("EmulBirven to run."),
                                  QStringLiteral("path"),
                                  bin + QStringLiteral("/console/window/EmulBirven"));
    QCommandLineOption onlyOpt(QStringLiteral("only"),
                               QStringLiteral("Run only these parts (letters of abcd)."),
                               QStringLiteral("parts"), QStringLiteral("abcd"));
    QCommandLineOption requestsOpt(QStringLiteral("requests"),
                                   QStringLiteral("a: requests of each kind (default 1000)."),
                                   QStringLiteral("n"), QStringLiteral("1000"));
    QCommandLineOption gapOpt(QStringLiteral("gap-ms"),
                              QStringLiteral("a: pause after each reply (default 5)."),
                              QStringLiteral("ms"), QStringLiteral("5"));
    QCommandLineOption exchangesOpt(QStringLiteral("exchanges"),
                                    QStringLiteral("c: exchanges per period (default 10000)."),
                                    QStringLiteral("n"), QStringLiteral("10000"));
    QCommandLineOption periodsOpt(QStringLiteral("periods"),
                                  QStringLiteral("c: poll periods to try, descending "
                                                 "(default 60,50,45,40,35,30,28,26)."),
                                  QStringLiteral("list"),
                                  QStringLiteral("60,50,45,40,35,30,28,26"));
    QCommandLineOption idleOpt(QStringLiteral("idle-seconds"),
                               QStringLiteral("d: length of each measured window (default 60)."),
                               QStringLiteral("s"), QStringLiteral("60"));
    QCommandLineOption dumpOpt(
        QStringLiteral("dump"),
        QStringLiteral("c: write both logs of every period into this folder."),
        QStringLiteral("dir"));
    QCommandLineOption samplesOpt(QStringLiteral("samples"),
                                  QStringLiteral("Write every sample of a and b to a CSV file."),
                                  QStringLiteral("path"));
    parser.addOptions({dispenserOpt, consoleOpt, onlyOpt, requestsOpt, gapOpt, exchangesOpt,
                       periodsOpt, idleOpt, samplesOpt, dumpOpt});
    parser.process(app);

    Options o;
    o.dispenser = QDir::cleanPath(parser.value(dispenserOpt));
    o.console = QDir::cleanPath(parser.value(consoleOpt));
    o.only = parser.value(onlyOpt);
    o.requests = parser.value(requestsOpt).toInt();
    o.gapMs = parser.value(gapOpt).toDouble();
    o.exchanges = parser.value(exchangesOpt).toInt();
    o.idleSeconds = parser.value(idleOpt).toInt();
    o.samplesPath = parser.value(samplesOpt);
    o.dumpDir = parser.value(dumpOpt);
    o.periods.clear();
    for (const QString &p : parser.value(periodsOpt).split(u',', Qt::SkipEmptyParts))
        o.periods << p.trimmed().toInt();
    std::sort(o.periods.begin(), o.periods.end(), std::greater<int>());
    if (o.requests <= 0 || o.exchanges <= 0 || o.idleSeconds <= 0 || o.periods.contains(0)
        || o.only.isEmpty() || o.only.contains(QRegularExpression(QStringLiteral("[^abcd]")))) {
        std::fprintf(stderr, "wirebench: bad option value (see --help)\n");
        return 2;
    }

    // The programs want a private runtime folder; a bare session (CI, ssh) may have none.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }

    std::printf("machine: %s; load average %s\n", qPrintable(machine()), qPrintable(loadAverage()));
    std::printf("wirebench: dispenser %s\n           console   %s\n", qPrintable(o.dispenser),
                qPrintable(o.console));
    bool ok = true;
    try {
        samples.open(o.samplesPath);
        const std::pair<char16_t, bool (*)(const Options &)> parts[] = {{u'a', benchReplyLatency},
                                                                        {u'b', benchPollPeriod},
                                                                        {u'c', benchSustained},
                                                                        {u'd', benchIdle}};
        for (const auto &[letter, part] : parts) {
            if (!o.only.contains(QChar(letter)))
                continue;
            ok = part(o) && ok;
            std::printf("   load average after %c: %s\n", char(letter), qPrintable(loadAverage()));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wirebench: %s\n", e.what());
        return 2;
    }
    return ok ? 0 : 1;
}
