// The Wireshark dissector of the line's capture (packaging/wireshark/fuelbench.lua): its table of
// layouts against link/layout.h, and a scripted exchange written by Capture and decoded by tshark,
// field by field, with the expert warnings of a wrong check byte and of no frame at all.

#include "link/exchangelog.h"
#include "link/layout.h"
#include "record/capture.h"
#include "tests/common/capturecheck.h"
#include "tests/common/qtbytes.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using fakes::qbytes;

// The path is joined at compile time from the FUELBENCH_SOURCE_DIR macro, so the test works on the
// script in the source tree whatever the working directory. The same path is read as text by
// luaText and handed to tshark by runTshark, so the table checks and the decoding checks speak of
// one script.
const QString kDissector =
    QStringLiteral(FUELBENCH_SOURCE_DIR "/packaging/wireshark/fuelbench.lua");

// An unreadable script gives an empty string, not an error. initTestCase turns that into a
// failure, and Qt Test then runs none of the test functions, so the table checks do not have to
// tell a missing file from a missing table.
QString luaText()
{
    // Opened without QIODevice::Text and split at "\n" by luaTable: a carriage return would stay
    // at the end of a line and keep the whole-line matches there from succeeding.
    QFile file(kDissector);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The lines between "local NAME = {" and the "}" that closes it.
QStringList luaTable(const QString &text, const QString &name)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    // indexOf compares whole lines, so the table must open at the left margin with nothing after
    // the brace. An absent table gives an empty list, which then fails the callers' comparisons.
    const qsizetype start = lines.indexOf(QStringLiteral("local %1 = {").arg(name));
    if (start < 0)
        return {};
    QStringList body;
    // The table ends at the first line that is exactly "}" before trimming. An indented brace or a
    // "}," belongs to the body, and a closing brace that is not at the margin lets the body run on
    // into the code that follows.
    for (qsizetype i = start + 1; i < lines.size() && lines[i] != QLatin1String("}"); ++i)
        body.append(lines[i].trimmed());
    return body;
}

// One layout as "field first-last" or "field offset" entries, sorted, for either side.
using Entries = QMap<QString, QString>;

// The same text that luaLayouts makes of a pair: first 4 and last 9 give "4-9", as "{4, 9}" does
// there. A field of one byte still comes out as "n-n", so the dissector must write it as a pair as
// well; a bare number would not compare equal.
QString range(wire::Field f)
{
    return QStringLiteral("%1-%2").arg(f.first).arg(f.last);
}

// The layouts of link/layout.h that the dissector reads, every numeric field and fixed offset.
QMap<QString, Entries> headerLayouts()
{
    using namespace wire;
    // The map is filled by hand. A field or layout added to link/layout.h takes part in the
    // comparison once it is named here, and from then on layoutsAgree fails until the dissector's
    // table has it under the same name.
    QMap<QString, Entries> l;
    // The envelope has no "length" entry, as it is the part that frames of different lengths
    // share. layoutOfLength passes over it because its name ends in neither "Request" nor "Reply".
    l[QStringLiteral("Envelope")] = {{"address", range(Envelope::Address)},
                                     {"letter", QString::number(Envelope::Letter)}};
    l[QStringLiteral("PlainRequest")] = {{"length", QString::number(PlainRequest::Length)}};
    l[QStringLiteral("PresetRequest")] = {{"length", QString::number(PresetRequest::Length)},
                                          {"nozzle", range(PresetRequest::Nozzle)},
                                          {"limit", range(PresetRequest::Limit)},
                                          {"price", range(PresetRequest::Price)}};
    l[QStringLiteral("TotalsRequest")] = {{"length", QString::number(TotalsRequest::Length)},
                                          {"nozzle", range(TotalsRequest::Nozzle)}};
    l[QStringLiteral("WriteParameterRequest")] = {
        {"length", QString::number(WriteParameterRequest::Length)},
        {"number", range(WriteParameterRequest::Number)},
        {"value", range(WriteParameterRequest::Value)}};
    l[QStringLiteral("ReadParameterRequest")] = {
        {"length", QString::number(ReadParameterRequest::Length)},
        {"number", range(ReadParameterRequest::Number)}};
    l[QStringLiteral("StatusReply")] = {{"length", QString::number(StatusReply::Length)},
                                        {"state", range(StatusReply::State)},
                                        {"nozzle", range(StatusReply::Nozzle)}};
    l[QStringLiteral("QuantityReply")] = {{"length", QString::number(QuantityReply::Length)},
                                          {"nozzle", range(QuantityReply::Nozzle)},
                                          {"marker", QString::number(QuantityReply::Marker)},
                                          {"state", range(QuantityReply::State)},
                                          {"quantity", range(QuantityReply::Quantity)}};
    l[QStringLiteral("TransactionReply")] = {{"length", QString::number(TransactionReply::Length)},
                                             {"nozzle", range(TransactionReply::Nozzle)},
                                             {"marker", QString::number(TransactionReply::Marker)},
                                             {"state", range(TransactionReply::State)},
                                             {"amount", range(TransactionReply::Amount)},
                                             {"volume", range(TransactionReply::Volume)},
                                             {"price", range(TransactionReply::Price)}};
    l[QStringLiteral("TotalsReply")] = {{"length", QString::number(TotalsReply::Length)},
                                        {"nozzle", range(TotalsReply::Nozzle)},
                                        {"counter", range(TotalsReply::Counter)}};
    l[QStringLiteral("ParameterReply")] = {{"length", QString::number(ParameterReply::Length)},
                                           {"number", range(ParameterReply::Number)},
                                           {"value", range(ParameterReply::Value)}};
    return l;
}

// The dissector's LAYOUT table, one layout a line: "Name = { key = {first, last}, key = n },".
QMap<QString, Entries> luaLayouts(const QStringList &lines)
{
    // The first pattern takes a whole line, closing "}," included, so the last layout in the table
    // needs its comma too. The second finds the entries inside the braces: a pair fills captures 2
    // and 3, a bare number capture 4. "X = { a = {4, 9}, b = 12 }," gives a as "4-9" and b as
    // "12".
    static const QRegularExpression line(QStringLiteral(R"(^(\w+) = \{(.*)\},$)"));
    static const QRegularExpression entry(QStringLiteral(R"((\w+) = (?:\{(\d+), (\d+)\}|(\d+)))"));
    QMap<QString, Entries> layouts;
    for (const QString &text : lines) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) {
            // A line the pattern does not take, a blank or a comment among them, becomes a key of
            // its own. No layout of the header has such a name, so the comparison of keys fails
            // and shows the line; dropping it silently would let a badly written layout pass
            // unread.
            layouts[QStringLiteral("unread line: ") + text] = {};
            continue;
        }
        // operator[] inserts an empty layout when the name is new. A name that stands twice in the
        // table therefore collects the entries of both lines, the later value winning for a key
        // they share.
        Entries &e = layouts[m.captured(1)];
        for (auto it = entry.globalMatch(m.captured(2)); it.hasNext();) {
            const QRegularExpressionMatch f = it.next();
            // Capture 4 is empty exactly when the pair alternative matched, since a bare number
            // has at least one digit.
            e[f.captured(1)] = f.captured(4).isEmpty()
                ? QStringLiteral("%1-%2").arg(f.captured(2), f.captured(3))
                : f.captured(4);
        }
    }
    return layouts;
}

// "S = { name = "Status", layout = "PlainRequest", reply = "S" }," -> S: PlainRequest.
QMap<QString, QString> luaLetters(const QStringList &lines)
{
    // The raw string has its own delimiter, "re", because the pattern contains a parenthesis
    // followed by a quote, which would end a plain raw string early. The pattern is not anchored
    // at the end, so what follows the layout's name, such as the reply letter, is not checked
    // here.
    static const QRegularExpression line(QStringLiteral(R"re(^(\w) = \{.*layout = "(\w+)")re"));
    QMap<QString, QString> letters;
    for (const QString &text : lines) {
        const QRegularExpressionMatch m = line.match(text);
        // A line that does not match is kept under its own text with an empty layout name, capture
        // 2 of a failed match being empty, so the comparison with the expected letters fails and
        // shows it.
        letters[m.hasMatch() ? m.captured(1) : QStringLiteral("unread line: ") + text] =
            m.captured(2);
    }
    return letters;
}

// The layout's name whose length is the given one, among the requests or the replies.
QString layoutOfLength(const QMap<QString, Entries> &layouts, int length, const QString &suffix)
{
    // The suffix is needed because a request and a reply can be equally long: "13Z02" and "01S10"
    // both make 7 bytes with STX and check byte, one a ReadParameterRequest, the other a
    // StatusReply. Among layouts with the same suffix the lengths must differ, or the first in
    // alphabetical order is taken for both.
    for (auto it = layouts.cbegin(); it != layouts.cend(); ++it) {
        if (it.key().endsWith(suffix) && it->value(QStringLiteral("length")).toInt() == length)
            return it.key();
    }
    // No layout of that length: the empty name cannot equal one read by luaLetters, whose pattern
    // wants at least one character, so the letter's comparison fails.
    return {};
}

// Empty when tshark is not on the search path. The tests that need it ask this first and skip;
// runTshark itself does not check.
QString tshark()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

// Runs tshark over the capture with the dissector; its standard output, or a failure.
QString runTshark(const QStringList &arguments, bool *ok)
{
    QProcess process;
    // "-2" makes tshark read the capture in two passes. A request's response_in names a packet
    // that comes later, which a single pass has not seen when it prints the request. The script's
    // path travels in one argument with its prefix and no shell is involved, so spaces in it do no
    // harm.
    process.start(tshark(),
                  QStringList{QStringLiteral("-2"), QStringLiteral("-X"),
                              QStringLiteral("lua_script:") + kDissector}
                      + arguments);
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    // Read before the verdict is final, because the exit code alone does not show a script that
    // failed to load or broke off; the text on the error output can still turn success into
    // failure.
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // A Lua error still lets tshark finish: it says so on its error output.
    if (errors.contains(QLatin1String("Lua")))
        *ok = false;
    if (!*ok)
        qWarning("tshark: %s", qPrintable(errors));
    // The output is returned after a failure too, possibly cut short. The callers must check ok
    // before they rely on the rows.
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The scripted exchange: the console's side of one fuelling, with a reply whose check byte is
// wrong and two sends that are no frame at all.
struct Packet
{
    // The side as the console's end of the line sees it: Outbound for a request, Inbound for what
    // comes back.
    Capture::Direction direction;
    QByteArray bytes;
    qint64 microseconds;
    // Most rows leave it out. An empty comment is expected back from tshark as an empty last
    // column, not as a missing one.
    QString comment = {};
};

// Works on its own copy and flips the lowest bit, so the result differs from the right byte
// whatever that was: 0x52 becomes 0x53. The frame must not be empty. expertInfo applies the same
// XOR again to recover the right value, so the two must change together.
QByteArray wrongCheck(QByteArray frame)
{
    frame[frame.size() - 1] = char(frame.back() ^ 0x01);
    return frame;
}

// A whole number of seconds, so the offsets added in the exchange can be read straight off as the
// fraction of the time stamp that tshark prints.
const qint64 kStart = 1765990000000000; // µs since the epoch

// The order is part of the test. decoded_data pairs its expected rows with these by position,
// request_in and response_in count from 1 in this order, and expertInfo knows the wrong check byte
// by index 7 and the two sends that are no frame by 16 and 17. Of those two the first has an STX
// but 2 bytes, the second has 5 bytes but no STX, so each meets a different check. The Cyrillic
// comment makes readBack cover text outside ASCII.
const QList<Packet> kPackets = {
    {Capture::Direction::Outbound, qbytes(fakes::frame("01S")), kStart},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01S10")), kStart + 41000},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01V1;001240;1579")), kStart + 300000},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01S31")), kStart + 354000,
     QStringLiteral("fault: delay 40 ms")},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01L")), kStart + 600000},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01L1a6;000540")), kStart + 649000},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01S")), kStart + 900000},
    {Capture::Direction::Inbound, wrongCheck(qbytes(fakes::frame("01S61"))), kStart + 941000,
     QStringLiteral("отклонён: контрольный байт")},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01T")), kStart + 1200000},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01T1a9;019580;001240;1579")),
     kStart + 1260500},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01C1")), kStart + 1500000},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01C1;123456789")), kStart + 1550000},
    {Capture::Direction::Outbound, qbytes(fakes::frame("01W013000")), kStart + 1800000},
    {Capture::Direction::Inbound, qbytes(fakes::frame("01Z013000")), kStart + 1846000},
    {Capture::Direction::Outbound, qbytes(fakes::frame("13Z02")), kStart + 2100000},
    // A status reply where a parameter reply was awaited answers no request.
    {Capture::Direction::Inbound, qbytes(fakes::frame("13S10")), kStart + 2150000},
    {Capture::Direction::Inbound, QByteArray::fromHex("0230"), kStart + 2400000},
    {Capture::Direction::Inbound, QByteArray("0101S"), kStart + 2700000},
};

// The order here is the order of the columns in tshark's rows. decoded_data looks up its expected
// values by what follows the last dot, so those last parts must differ from one another:
// "dispenser.param_name" is found as "param_name" and "_ws.col.Info" as "Info".
const QStringList kFields = {
    "dispenser.address",     "dispenser.letter",
    "dispenser.reply",       "dispenser.nozzle",
    "dispenser.state",       "dispenser.dose",
    "dispenser.price",       "dispenser.volume",
    "dispenser.amount",      "dispenser.totals",
    "dispenser.param",       "dispenser.param_name",
    "dispenser.param_value", "dispenser.check_good",
    "dispenser.request_in",  "dispenser.response_in",
    "dispenser.time",        "_ws.col.Info"}; // the last part of each name names its column below

} // namespace

// Checks the Lua dissector in two ways. The table tests read the script as text and compare it
// with the constants of link/layout.h, which needs no tools. The others run tshark over a capture
// and compare what it prints, and skip where tshark is missing. initTestCase must come first, as
// Qt Test sees to: it writes the exchange that readBack, decoded and expertInfo read and leave
// unchanged. sidesAndPairs writes a capture of its own for each row into the same temporary
// directory.
class TestDissector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readBack();
    void layoutsAgree();
    void lettersAndStates();
    void decoded_data();
    void decoded();
    void expertInfo();
    void sidesAndPairs_data();
    void sidesAndPairs();

private:
    // Removes the directory with the captures in it when the test object is destroyed, so the
    // files last through the whole run.
    QTemporaryDir m_dir;
    QString m_capture;
    QStringList m_rows; // tshark's fields, one packet a row
};

void TestDissector::initTestCase()
{
    QVERIFY2(!luaText().isEmpty(), qPrintable(kDissector));
    m_capture = m_dir.filePath(QStringLiteral("exchange.pcapng"));
    Capture capture;
    // readBack expects these two strings back word for word as the interface's name and
    // description.
    QVERIFY(capture.open(m_capture, QStringLiteral("EmulBirven /dev/ttyUSB0"),
                         QStringLiteral("9600 8N1")));
    for (const Packet &p : kPackets)
        capture.packet(p.direction, p.bytes, p.microseconds, p.comment);
    capture.close();
    QVERIFY(!capture.failed());
    // Whole, its two sends that are no frame aside; the layouts' checks need no tools.
    if (capturecheck::toolsPresent())
        QVERIFY_CAPTURE_WHOLE(m_capture, capturecheck::Planted::NotFrames);
}

// Wireshark's own reader finds in the file what the writer was given: the interface, each packet's
// direction, time to the microsecond, length and comment (the bytes are the decoder's test).
void TestDissector::readBack()
{
    if (tshark().isEmpty())
        QSKIP("tshark is not installed (scripts/deps.sh installs it)");
    bool ok = false;
    // The columns are split by eye and by comparison at "|", so no comment or interface text in
    // the exchange may contain that character.
    QStringList arguments = {QStringLiteral("-r"), m_capture,
                             QStringLiteral("-T"), QStringLiteral("fields"),
                             QStringLiteral("-E"), QStringLiteral("separator=|")};
    for (const char *field :
         {"frame.interface_name", "frame.interface_description", "frame.packet_flags_direction",
          "frame.time_epoch", "frame.len", "frame.comment"})
        arguments << QStringLiteral("-e") << QLatin1String(field);
    // Dropping empty parts removes what follows the last newline. It cannot hide a packet, since a
    // row with nothing in it would still hold its separators.
    const QStringList rows = runTshark(arguments, &ok).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(ok);
    QCOMPARE(rows.size(), kPackets.size());
    for (int i = 0; i < rows.size(); ++i) {
        const Packet &p = kPackets[i];
        // Seconds, then the remainder padded to six digits, then three zeros for the nanoseconds
        // the capture does not carry. The packet at kStart + 41000 gives 1765990000 and 41000,
        // hence "1765990000.041000000"; without the padding it would read ".41000000".
        const QString time = QStringLiteral("%1.%2")
                                 .arg(p.microseconds / 1000000)
                                 .arg(p.microseconds % 1000000, 6, 10, QLatin1Char('0'))
            + QStringLiteral("000"); // nanoseconds
        // In the order of the fields asked for above. The direction is the low two bits of the
        // packet's flags, 1 for inbound and 2 for outbound, which tshark prints as a full 32-bit
        // number.
        const QString expected =
            QStringList{QStringLiteral("EmulBirven /dev/ttyUSB0"),
                        QStringLiteral("9600 8N1"),
                        p.direction == Capture::Direction::Inbound ? QStringLiteral("0x00000001")
                                                                   : QStringLiteral("0x00000002"),
                        time,
                        QString::number(p.bytes.size()),
                        p.comment}
                .join(QLatin1Char('|'));
        QCOMPARE(rows[i], expected);
    }
}

void TestDissector::layoutsAgree()
{
    const QMap<QString, Entries> lua = luaLayouts(luaTable(luaText(), QStringLiteral("LAYOUT")));
    const QMap<QString, Entries> header = headerLayouts();
    // The names first: a layout missing on either side, or a line luaLayouts could not read, is
    // reported here, and the loop below can count on finding each layout in both maps.
    QCOMPARE(lua.keys(), header.keys());
    for (auto it = header.cbegin(); it != header.cend(); ++it) {
        // On a const QMap operator[] inserts nothing and returns a copy, which the reference keeps
        // alive for this turn of the loop.
        const Entries &theirs = lua[it.key()];
        for (auto f = it->cbegin(); f != it->cend(); ++f) {
            QVERIFY2(theirs.value(f.key()) == f.value(),
                     qPrintable(QStringLiteral("%1.%2: layout.h %3, the dissector %4")
                                    .arg(it.key(), f.key(), f.value(), theirs.value(f.key()))));
        }
        // The loop above goes through the header's fields, so an extra one in the dissector would
        // slip past it. Comparing the values first and the keys afterwards gives a missing or
        // shifted field the more telling message.
        QCOMPARE(theirs.keys(), it->keys());
    }
}

void TestDissector::lettersAndStates()
{
    const QString text = luaText();
    // The layout names come from the dissector's own table, chosen by the lengths of
    // link/layout.h. A wrong length in that table therefore fails here as well as in layoutsAgree,
    // where the cause is easier to see.
    const QMap<QString, Entries> layouts = luaLayouts(luaTable(text, QStringLiteral("LAYOUT")));

    // Every request letter, with the layout of its length.
    QMap<QString, QString> requests;
    // The command codes are walked as plain numbers, so the ones between these two ends must
    // follow each other without a gap.
    for (int code = wire::CmdStatus; code <= wire::CmdReadParameter; ++code) {
        requests[QString(QChar(wire::commandLetter(code)))] =
            layoutOfLength(layouts, wire::requestLength(code), QStringLiteral("Request"));
    }
    QCOMPARE(luaLetters(luaTable(text, QStringLiteral("REQUESTS"))), requests);

    // Every reply letter, with the layout of its length.
    QMap<QString, QString> replies;
    for (int letter = 'A'; letter <= 'Z'; ++letter) {
        // A length of 0 means that no reply has this letter. Trying the whole alphabet also
        // catches a reply letter that the header has and the dissector lacks.
        if (const int length = wire::replyLength(std::uint8_t(letter)))
            replies[QString(QChar(letter))] =
                layoutOfLength(layouts, length, QStringLiteral("Reply"));
    }
    QCOMPARE(luaLetters(luaTable(text, QStringLiteral("REPLIES"))), replies);

    // The state names of the exchange log.
    QStringList states;
    // The expected lines are spelt out as the Lua source must hold them, bracketed code, quoted
    // name and comma, in ascending order. The lists are compared as they stand, so a blank line or
    // a remark inside the STATES table fails the test too.
    for (int code = wire::StateNone; code <= wire::StateEnd; ++code)
        states.append(QStringLiteral("[%1] = \"%2\",").arg(code).arg(wire::stateName(code)));
    QCOMPARE(luaTable(text, QStringLiteral("STATES")), states);
}

void TestDissector::decoded_data()
{
    // Skipping in the data function skips decoded() as a whole; tshark then runs once, here, for
    // all the rows, and decoded() is left to compare strings.
    if (tshark().isEmpty())
        QSKIP("tshark is not installed (scripts/deps.sh installs it)");
    bool ok = false;
    QStringList arguments = {QStringLiteral("-r"), m_capture,
                             QStringLiteral("-T"), QStringLiteral("fields"),
                             QStringLiteral("-E"), QStringLiteral("separator=|")};
    for (const QString &field : kFields)
        arguments << QStringLiteral("-e") << field;
    const QStringList rows = runTshark(arguments, &ok).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(ok);
    QCOMPARE(rows.size(), kPackets.size());

    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("expected");
    // What each packet decodes to; a field not named is absent. Quantities in hundredths.
    using Row = QMap<QString, QString>;
    // Traced for the transaction, "01T1a9;019580;001240;1579": nozzle 1, state 9 shown as End,
    // amount 19580, volume 1240 and price 1579, which the Info column writes as 12.40 L, 195.80
    // and 15.79. Its time is the gap to its request, 1260500 - 1200000 = 60500 µs, or 0.060500000
    // s. The reply with the wrong check byte keeps its fields and its partner, with check_good at
    // 0, while the two sends that are no frame have nothing but Info.
    const QList<Row> expected = {
        {{"address", "1"},
         {"letter", "S"},
         {"reply", "0"},
         {"check_good", "1"},
         {"response_in", "2"},
         {"Info", "01 S Status"}},
        {{"address", "1"},
         {"letter", "S"},
         {"reply", "1"},
         {"nozzle", "0"},
         {"state", "Idle"},
         {"check_good", "1"},
         {"request_in", "1"},
         {"time", "0.041000000"},
         {"Info", "01 S → Idle"}},
        {{"address", "1"},
         {"letter", "V"},
         {"reply", "0"},
         {"nozzle", "1"},
         {"dose", "1240"},
         {"price", "1579"},
         {"check_good", "1"},
         {"response_in", "4"},
         {"Info", "01 V Preset volume 12.40 L at 15.79, nozzle 1"}},
        {{"address", "1"},
         {"letter", "S"},
         {"reply", "1"},
         {"nozzle", "1"},
         {"state", "Authorised"},
         {"check_good", "1"},
         {"request_in", "3"},
         {"time", "0.054000000"},
         {"Info", "01 S → Authorised, nozzle 1"}},
        {{"address", "1"},
         {"letter", "L"},
         {"reply", "0"},
         {"check_good", "1"},
         {"response_in", "6"},
         {"Info", "01 L Read volume"}},
        {{"address", "1"},
         {"letter", "L"},
         {"reply", "1"},
         {"nozzle", "1"},
         {"state", "Fuelling"},
         {"volume", "540"},
         {"check_good", "1"},
         {"request_in", "5"},
         {"time", "0.049000000"},
         {"Info", "01 L → Fuelling 5.40 L"}},
        {{"address", "1"},
         {"letter", "S"},
         {"reply", "0"},
         {"check_good", "1"},
         {"response_in", "8"},
         {"Info", "01 S Status"}},
        {{"address", "1"},
         {"letter", "S"},
         {"reply", "1"},
         {"nozzle", "1"},
         {"state", "Fuelling"},
         {"check_good", "0"},
         {"request_in", "7"},
         {"time", "0.041000000"},
         {"Info", "01 S → Fuelling, nozzle 1 [wrong check byte]"}},
        {{"address", "1"},
         {"letter", "T"},
         {"reply", "0"},
         {"check_good", "1"},
         {"response_in", "10"},
         {"Info", "01 T Read transaction"}},
        {{"address", "1"},
         {"letter", "T"},
         {"reply", "1"},
         {"nozzle", "1"},
         {"state", "End"},
         {"amount", "19580"},
         {"volume", "1240"},
         {"price", "1579"},
         {"check_good", "1"},
         {"request_in", "9"},
         {"time", "0.060500000"},
         {"Info", "01 T → End 12.40 L 195.80 at 15.79"}},
        {{"address", "1"},
         {"letter", "C"},
         {"reply", "0"},
         {"nozzle", "1"},
         {"check_good", "1"},
         {"response_in", "12"},
         {"Info", "01 C Read totals, nozzle 1"}},
        {{"address", "1"},
         {"letter", "C"},
         {"reply", "1"},
         {"nozzle", "1"},
         {"totals", "123456789"},
         {"check_good", "1"},
         {"request_in", "11"},
         {"time", "0.050000000"},
         {"Info", "01 C → nozzle 1 totals 1234567.89 L"}},
        {{"address", "1"},
         {"letter", "W"},
         {"reply", "0"},
         {"param", "1"},
         {"param_name", "Max_Auth_Timer"},
         {"param_value", "3000"},
         {"check_good", "1"},
         {"response_in", "14"},
         {"Info", "01 W Write parameter 01 := 3000"}},
        {{"address", "1"},
         {"letter", "Z"},
         {"reply", "1"},
         {"param", "1"},
         {"param_name", "Max_Auth_Timer"},
         {"param_value", "3000"},
         {"check_good", "1"},
         {"request_in", "13"},
         {"time", "0.046000000"},
         {"Info", "01 Z → 01 = 3000"}},
        // Unanswered: no partner.
        {{"address", "13"},
         {"letter", "Z"},
         {"reply", "0"},
         {"param", "2"},
         {"param_name", "Line_Fault_Timeout"},
         {"check_good", "1"},
         {"Info", "13 Z Read parameter 02"}},
        {{"address", "13"},
         {"letter", "S"},
         {"reply", "1"},
         {"nozzle", "0"},
         {"state", "Idle"},
         {"check_good", "1"},
         {"Info", "13 S → Idle"}},
        {{"Info", "[Malformed] Not a frame: 2 bytes, a frame has at least 5"}},
        {{"Info", "[Malformed] Not a frame: no STX at offset 0"}},
    };
    // The loop below indexes both lists with one counter, so their lengths must agree before it
    // starts.
    QCOMPARE(expected.size(), kPackets.size());
    for (int i = 0; i < rows.size(); ++i) {
        QStringList cells;
        // A column the expected row does not name becomes an empty cell, so a field that tshark
        // shows where none is expected fails as surely as a wrong value. For a send that is no
        // frame this makes 17 separators and then the Info text.
        for (const QString &field : kFields)
            cells.append(expected[i].value(field.mid(field.lastIndexOf(QLatin1Char('.')) + 1)));
        // Numbered from 1, so that a failing row bears the number of its frame in Wireshark and in
        // request_in and response_in.
        QTest::addRow("frame %d", i + 1) << rows[i] << cells.join(QLatin1Char('|'));
    }
}

void TestDissector::decoded()
{
    QFETCH(QString, row);
    QFETCH(QString, expected);
    QCOMPARE(row, expected);
}

void TestDissector::expertInfo()
{
    if (tshark().isEmpty())
        QSKIP("tshark is not installed (scripts/deps.sh installs it)");
    bool ok = false;
    const QString details = runTshark({QStringLiteral("-r"), m_capture, QStringLiteral("-V")}, &ok);
    QVERIFY(ok);
    // The split is made at the newline before a "Frame N:" heading; the lookahead leaves the
    // heading itself in the part it opens, so part i belongs to packet i. The count checked next
    // shows whether the output was cut where intended.
    const QStringList frames =
        details.split(QRegularExpression(QStringLiteral("\n(?=Frame \\d+:)")));
    QCOMPARE(frames.size(), kPackets.size());
    // Built from the packet itself. The characters of "01S61" XOR to 0x55, and wrongCheck made
    // that 0x54, so the text reads "0x54, should be 0x55". The casts to an unsigned byte keep a
    // value above 0x7F from being formatted as a negative number.
    const QString wrong =
        QStringLiteral("[Expert Info (Warning/Checksum): Wrong check byte: 0x%1, should be 0x%2]")
            .arg(std::uint8_t(kPackets[7].bytes.back()), 2, 16, QLatin1Char('0'))
            .arg(std::uint8_t(kPackets[7].bytes.back() ^ 0x01), 2, 16, QLatin1Char('0'))
            .toUpper()
            .replace(QLatin1String("0X"), QLatin1String("0x"));
    for (int i = 0; i < frames.size(); ++i) {
        // The dissector's warnings and errors (a packet's comment is an expert note of its own).
        const bool expertShown = frames[i].contains(QLatin1String("[Expert Info (Warning/"))
            || frames[i].contains(QLatin1String("[Expert Info (Error/"));
        // Index 7 has the wrong check byte, and from 16 on there are no frames. For the rest
        // neither a warning nor an error may appear, which includes the status reply at index 15
        // that answers no request: what the dissector says of that must stay below a warning.
        const bool expected = i == 7 || i >= 16;
        QVERIFY2(expertShown == expected, qPrintable(frames[i]));
    }
    QVERIFY2(frames[7].contains(wrong, Qt::CaseInsensitive), qPrintable(frames[7]));
    QVERIFY(frames[16].contains(QLatin1String(
        "[Expert Info (Error/Malformed): Not a frame: 2 bytes, a frame has at least 5]")));
    QVERIFY(frames[17].contains(
        QLatin1String("[Expert Info (Error/Malformed): Not a frame: no STX at offset 0]")));
}

// Captures by each program, with the direction their packets carry: which packets are requests,
// who sent them (the Source and Destination columns), which request each reply answers, and the
// notes on a request left without a reply, a reply that answers nothing, and garbage in front of a
// frame. Steps: "in|out|none TEXT [HEX]", a frame of the text (its STX and check byte added) in
// that direction, with the bytes HEX in front of it. Expected, one packet a line: reply, request
// in, response in, source, destination, the dissector's expert messages.
void TestDissector::sidesAndPairs_data()
{
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // "01L" with STX and check byte is 5 bytes, while a full reply such as "01L1a6;000540" is 13
    // characters and so 15 bytes.
    const QString shortL = QStringLiteral("Shorter than its layout: 5 bytes of 15");
    const QString none = QStringLiteral("No reply before the next request");
    const QString nothing =
        QStringLiteral("Answers no waiting request (a duplicate, late or stray reply)");

    // The dispenser receives the requests: what it sends is a reply, however short.
    QTest::newRow("dispenser's reply cut to a request's length")
        << QStringLiteral("EmulTorvel /dev/ttyS0") << QStringList{"in 01L", "out 01L"}
        << QStringList{"0||2|console|dispenser 01|", "1|1||dispenser 01|console|" + shortL};
    // The two bytes 41 42 stand before the STX, and the reply behind them is still decoded and
    // paired with frame 1. Frame 3 asks dispenser 02 and gets the note because frame 4 is the next
    // request; frame 4 has its answer in frame 5.
    QTest::newRow("console: garbage before a reply, a request unanswered")
        << QStringLiteral("EmulBirven /dev/ttyUSB0")
        << QStringList{"out 01S", "in 01S10 4142", "out 02S", "out 01S", "in 01S10"}
        << QStringList{"0||2|console|dispenser 01|",
                       "1|1||dispenser 01|console|Bytes before the frame: 2",
                       "0|||console|dispenser 02|" + none, "0||5|console|dispenser 01|",
                       "1|4||dispenser 01|console|"};
    // A reply that comes after the console has asked again is taken for the answer to the
    // second request; the second request's own reply then answers nothing, as a duplicate does.
    QTest::newRow("console: a late reply and a duplicate")
        << QStringLiteral("EmulBirven /dev/ttyUSB0")
        << QStringList{"out 01S", "out 01S",          "in 01S10",        "in 01S10",
                       "out 01L", "in 01L1a6;000540", "in 01L1a6;000540"}
        << QStringList{"0|||console|dispenser 01|" + none,   "0||3|console|dispenser 01|",
                       "1|2||dispenser 01|console|",         "1|||dispenser 01|console|" + nothing,
                       "0||6|console|dispenser 01|",         "1|5||dispenser 01|console|",
                       "1|||dispenser 01|console|" + nothing};
    // The monitor records the line as the console's end sees it.
    QTest::newRow("monitor on two ports")
        << QStringLiteral("EmulMonitor /dev/ttyUSB0 + /dev/ttyUSB1")
        << QStringList{"out 03L", "in 03L", "out 03S", "in 03S10"}
        << QStringList{"0||2|console|dispenser 03|", "1|1||dispenser 03|console|" + shortL,
                       "0||4|console|dispenser 03|", "1|3||dispenser 03|console|"};
    // Without a direction the letter and length decide: a cut reply reads as a request.
    QTest::newRow("monitor on one port: no direction")
        << QStringLiteral("EmulMonitor /dev/ttyUSB0")
        << QStringList{"none 01L", "none 01L1a6;000540", "none 01L"}
        << QStringList{"0||2|console|dispenser 01|", "1|1||dispenser 01|console|",
                       "0|||console|dispenser 01|"};
}

void TestDissector::sidesAndPairs()
{
    QFETCH(QString, interfaceName);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    if (tshark().isEmpty())
        QSKIP("tshark is not installed (scripts/deps.sh installs it)");
    // The row's name becomes the file's name, so it must be unique among the rows and contain no
    // "/".
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".pcapng");
    Capture capture;
    QVERIFY(capture.open(path, interfaceName, QStringLiteral("9600 8N1")));
    qint64 when = kStart;
    for (const QString &step : steps) {
        const QString direction = step.section(u' ', 0, 0);
        // Split at spaces: the second word is the frame's text, so it can hold none, and what
        // follows is the hex to put in front. "in 01S10 4142" gives 41 42 and then the 7 bytes of
        // the frame, 9 in all. Without a third word the hex part is empty and the frame stands
        // alone.
        const QByteArray bytes = QByteArray::fromHex(step.section(u' ', 2).toLatin1())
            + qbytes(fakes::frame(step.section(u' ', 1, 1).toStdString()));
        // A word other than "in" or "out" counts as no direction, so a misspelt step is recorded
        // as Unknown and shows up as a wrong side in the result.
        capture.packet(direction == QLatin1String("in")        ? Capture::Direction::Inbound
                           : direction == QLatin1String("out") ? Capture::Direction::Outbound
                                                               : Capture::Direction::Unknown,
                       bytes, when);
        // The packets stand 40 ms apart, so their times rise in the order of the steps.
        when += 40000;
    }
    capture.close();
    QVERIFY(!capture.failed());
    QVERIFY_CAPTURE_WHOLE(path, capturecheck::Planted::NotFrames);

    bool ok = false;
    // A packet can carry several expert messages. They are joined with ";" because the messages
    // may contain commas themselves, as the one on a stray reply does, and "|" already separates
    // the columns.
    QStringList arguments = {QStringLiteral("-r"), path,
                             QStringLiteral("-T"), QStringLiteral("fields"),
                             QStringLiteral("-E"), QStringLiteral("separator=|"),
                             QStringLiteral("-E"), QStringLiteral("aggregator=;")};
    for (const char *field : {"dispenser.reply", "dispenser.request_in", "dispenser.response_in",
                              "_ws.col.Source", "_ws.col.Destination", "_ws.expert.message"})
        arguments << QStringLiteral("-e") << QLatin1String(field);
    const QStringList rows = runTshark(arguments, &ok).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(ok);
    QCOMPARE(rows, expected);
}

// The tests need no window system, so a core application is enough. The .moc file is included
// below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestDissector)
#include "tst_dissector.moc"
