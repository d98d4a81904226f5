// One address as a control command names it ("select 3", "remove 3", "add 3" or "add" alone for
// the next free one): what is taken as an address, and the one refusal for everything else.

#include "link/addresslist.h"

#include <QtTest>

#include <stdexcept>
#include <string>

namespace {

constexpr int kRefused = -1;

// The address parsed, or kRefused with the refusal's text in `error`.
int parsed(const QByteArray &text, wire::EmptyAddress empty, QString *error)
{
    try {
        return wire::parseAddress(text.toStdString(), empty);
    } catch (const std::invalid_argument &e) {
        *error = QString::fromUtf8(e.what());
        return kRefused;
    }
}

} // namespace

class TstAddressList : public QObject
{
    Q_OBJECT
private slots:
    void parseAddress_data();
    void parseAddress();
};

void TstAddressList::parseAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("needed"); // where one is needed ("select", "remove"), or kRefused
    QTest::addColumn<int>("optional"); // where it may be left out ("add"), or kRefused
    QTest::addColumn<QString>("error"); // the refusal, where there is one

    const auto refusal = [](const QString &quoted) {
        return QStringLiteral("not an address (1-13): \"") + quoted + u'"';
    };
    // Left out: the next free address where that is allowed; an address is needed elsewhere.
    QTest::newRow("nothing") << QByteArray() << kRefused << wire::kNextFreeAddress
                             << refusal(QString());
    // Blanks are no address left out: they are refused even where one may be.
    QTest::newRow("blanks") << QByteArray("  ") << kRefused << kRefused << refusal("  ");

    QTest::newRow("the first") << QByteArray("1") << 1 << 1 << QString();
    QTest::newRow("the last") << QByteArray("13") << 13 << 13 << QString();
    QTest::newRow("blanks around, a plus sign, leading zeros")
        << QByteArray(" \t+0013\r\n") << 13 << 13 << QString();
    QTest::newRow("zeros before it, however many")
        << QByteArray(198, '0') + "02" << 2 << 2 << QString();

    QTest::newRow("zero") << QByteArray("0") << kRefused << kRefused << refusal("0");
    QTest::newRow("past the last") << QByteArray("14") << kRefused << kRefused << refusal("14");
    QTest::newRow("past any number") << QByteArray("100000000000000000001") << kRefused << kRefused
                                     << refusal("100000000000000000001");
    QTest::newRow("negative") << QByteArray("-3") << kRefused << kRefused << refusal("-3");
    QTest::newRow("a sign alone") << QByteArray("+") << kRefused << kRefused << refusal("+");
    QTest::newRow("a blank inside") << QByteArray("1 3") << kRefused << kRefused << refusal("1 3");
    QTest::newRow("a letter after it") << QByteArray("3x") << kRefused << kRefused << refusal("3x");
    QTest::newRow("a digit of another script") << QStringLiteral("\u0663").toUtf8() << kRefused
                                               << kRefused << refusal(QStringLiteral("\u0663"));
    QTest::newRow("a non-breaking space before it")
        << QStringLiteral("\u00a03").toUtf8() << kRefused << kRefused
        << refusal(QStringLiteral("\u00a03"));
    // A long text is quoted back cut to its first 80 characters.
    QTest::newRow("a long text") << QByteArray(200, 'x') << kRefused << kRefused
                                 << refusal(QString(80, u'x') + QStringLiteral("..."));
}

void TstAddressList::parseAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(int, needed);
    QFETCH(int, optional);
    QFETCH(QString, error);
    const std::pair<wire::EmptyAddress, int> cases[] = {{wire::EmptyAddress::Refused, needed},
                                                        {wire::EmptyAddress::NextFree, optional}};
    for (const auto &[empty, expected] : cases) {
        QString refusal;
        QCOMPARE(parsed(text, empty, &refusal), expected);
        QCOMPARE(refusal, expected == kRefused ? error : QString());
    }
}

QTEST_APPLESS_MAIN(TstAddressList)
#include "tst_addresslist.moc"
