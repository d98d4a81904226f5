// The port selector's order: plain text without regard to case, digits compared as characters.

#include "serial/portlist.h"
#include "shell/portselector.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "link/error.h"

#include <QUuid>

#include <windows.h>

#include <utility>
#include <vector>
#endif

// Checks the order in which ports are listed and how a port's name is read, by calling the free
// functions that do the work. Tables of fixed names give the order exactly, while the machine's
// own ports are held only to the rules that any list must meet. Outside Windows, lookup by name or
// path runs against plain files in a temporary folder. On Windows, the reading runs against a
// registry key made for the test, and a missing key must end in an error.
class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    void sortPortNames_data();
    void sortPortNames();
    void systemPortsAreNamesInThatOrder();
#ifndef Q_OS_WIN
    void findPort_data();
    void findPort();
#endif
#ifdef Q_OS_WIN
    void registryKeyIsReadAndSorted_data();
    void registryKeyIsReadAndSorted();
    void missingRegistryKeyIsARegistryError();
#endif
};

void TestPortList::sortPortNames_data()
{
    // Digits compare as characters, so COM10 comes before COM2: the names first differ at '1'
    // against '2', and the length plays no part.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("COM10 before COM2")
        << QStringList{"COM2", "COM10", "COM1"} << QStringList{"COM1", "COM10", "COM2"};
    QTest::newRow("ttyS10 before ttyS2") << QStringList{"ttyS2", "ttyS10", "ttyS0", "ttyS1"}
                                         << QStringList{"ttyS0", "ttyS1", "ttyS10", "ttyS2"};
    QTest::newRow("case ignored") << QStringList{"com3", "COM1", "Com2"}
                                  << QStringList{"COM1", "Com2", "com3"};
    QTest::newRow("kinds of device") << QStringList{"ttyUSB0", "ttyS0", "ttyACM1", "ttyAMA0"}
                                     << QStringList{"ttyACM1", "ttyAMA0", "ttyS0", "ttyUSB0"};
    // A case-sensitive sort would put ttyB before ttya; here both spellings of "a" must come
    // before both of "b".
    QTest::newRow("lower case letter against upper case one")
        << QStringList{"ttyb", "ttyA", "ttya", "ttyB"}
        << QStringList{"ttyA", "ttya", "ttyb", "ttyB"};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

// The leading :: reaches the free function, which this slot's own name would otherwise hide.
void TestPortList::sortPortNames()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);
    ::sortPortNames(names);
    // Names that differ only in case keep no particular order among themselves.
    QCOMPARE(names.size(), sorted.size());
    // The sizes were compared first, so indexing sorted by i stays in range.
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(names[i].toLower(), sorted[i].toLower());
}

// The ports differ between machines, so only properties are checked; with no ports, both loops do
// nothing and the test passes.
void TestPortList::systemPortsAreNamesInThatOrder()
{
    const QStringList ports = systemSerialPorts();
    for (const QString &name : ports)
        QVERIFY2(!name.isEmpty() && !name.contains(QLatin1Char('/')), qPrintable(name));
    for (int i = 1; i < ports.size(); ++i)
        QVERIFY2(QString::compare(ports[i - 1], ports[i], Qt::CaseInsensitive) <= 0,
                 qPrintable(ports[i - 1] + QLatin1Char(' ') + ports[i]));
}

#ifndef Q_OS_WIN
void TestPortList::findPort_data()
{
    QTest::addColumn<QString>("name"); // "@" stands for the device folder
    QTest::addColumn<int>("index");

    QTest::newRow("the listed name") << "ttyB" << 1;
    QTest::newRow("its device path") << "@/ttyB" << 1;
    QTest::newRow("a path with a detour") << "@/../dev/./ttyA" << 0;
    QTest::newRow("a link to it") << "@/by-id/usb-adapter" << 1;
    // ttyC exists in the folder but is not in the list searched, so existing is not enough to be
    // found.
    QTest::newRow("another device") << "@/ttyC" << -1;
    QTest::newRow("a path that does not exist") << "@/ttyZ" << -1;
    // Lookup respects case, although the sort order ignores it.
    QTest::newRow("a name differing in case") << "ttyb" << -1;
}

// A port named on the command line selects the listed port it denotes, not a second entry.
void TestPortList::findPort()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QTemporaryDir dir;
    const QString dev = dir.filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(dev + QStringLiteral("/by-id")));
    for (const char *device : {"ttyA", "ttyB", "ttyC"}) {
        QFile f(dev + u'/' + QLatin1String(device));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The link's target is relative to by-id, so "../ttyB" leads to ttyB in the device folder.
    QVERIFY(QFile::link(QStringLiteral("../ttyB"), dev + QStringLiteral("/by-id/usb-adapter")));
    // Rows without "@" pass through unchanged and test the bare name.
    name.replace(u'@', dev);
    QCOMPARE(::findPort({QStringLiteral("ttyA"), QStringLiteral("ttyB")}, name, dev), index);
}

#endif
#ifdef Q_OS_WIN
namespace {
// A key of the test's own under HKEY_CURRENT_USER, removed with the object.
class TestKey
{
public:
    // The random last part keeps runs from sharing a key. A failed creation is only recorded, so
    // callers check ok() before using set().
    TestKey()
        : m_path(QStringLiteral("Software\\FuelBenchTest\\")
                 + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        const std::wstring path = m_path.toStdWString();
        m_ok = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &m_key, nullptr)
            == ERROR_SUCCESS;
    }
    ~TestKey()
    {
        // The handle is valid only if the creation succeeded.
        if (m_ok)
            ::RegCloseKey(m_key);
        const std::wstring path = m_path.toStdWString();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
    bool ok() const { return m_ok; }
    QString path() const { return m_path; }
    // Raw data, so that a value may end without its terminating null, or not be text at all.
    bool set(const QString &name, DWORD type, const QByteArray &data)
    {
        const std::wstring n = name.toStdWString();
        return ::RegSetValueExW(m_key, n.c_str(), 0, type,
                                reinterpret_cast<const BYTE *>(data.constData()),
                                DWORD(data.size()))
            == ERROR_SUCCESS;
    }

private:
    QString m_path;
    HKEY m_key = nullptr;
    bool m_ok = false;
};

// The size is in bytes, two for each UTF-16 unit: "COM1" gives 8 bytes, or 10 with its null.
QByteArray wide(const QString &text, bool terminated)
{
    QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    if (terminated)
        bytes.append(2, '\0');
    return bytes;
}
} // namespace

void TestPortList::registryKeyIsReadAndSorted_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("COM10 before COM2")
        << QStringList{"COM2", "COM10", "COM1"} << QStringList{"COM1", "COM10", "COM2"};
    QTest::newRow("case ignored") << QStringList{"com3", "COM1"} << QStringList{"COM1", "com3"};
    QTest::newRow("empty key") << QStringList{} << QStringList{};
}

// Drivers write one value a port; its data is the port's name. Data may come with or without a
// terminating null; values that are not text name no port.
void TestPortList::registryKeyIsReadAndSorted()
{
    QFETCH(QStringList, ports);
    QFETCH(QStringList, listed);
    TestKey key;
    QVERIFY(key.ok());
    // Even indexes end with a null and odd ones do not, so COM2, COM10, COM1 covers both forms in
    // one key.
    for (int i = 0; i < ports.size(); ++i)
        QVERIFY(key.set(QStringLiteral("\\Device\\Serial%1").arg(i), REG_SZ,
                        wide(ports[i], i % 2 == 0)));
    // This value is present in every row, so even the "empty key" row needs it skipped to give an
    // empty list.
    QVERIFY(key.set(QStringLiteral("Not a port"), REG_DWORD, QByteArray(4, '\1')));
    QCOMPARE(serialPortsUnderKey(false, key.path()), listed);
}

void TestPortList::missingRegistryKeyIsARegistryError()
{
    // A fresh random name that is never created, so the key is sure to be missing.
    const QString missing = QStringLiteral("Software\\FuelBenchTest\\")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        serialPortsUnderKey(false, missing);
        QFAIL("no error for a missing key");
    } catch (const wire::Error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Registry error"));
    }
}
#endif

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
