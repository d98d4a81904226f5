// The link protocol shared by both programs: check byte and frame layouts, the decimal field
// reader and writer, receive collection with its 27-byte cap, the chunked reads of a receive
// event, first-stage validation, the exchange-log block, and the number texts of the panels.

#include "link/error.h"
#include "link/exchangelog.h"
#include "tests/common/fakes.h"
#include "tests/common/qtbytes.h"
#include "link/framebuffers.h"
#include "link/layout.h"
#include "link/numbertext.h"
#include "link/portreader.h"
#include "link/protocol.h"

#include <QtTest>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using fakes::Bytes;
using fakes::bytesOf;
using fakes::hex;
using fakes::qbytes;
using wire::FrameBuffers;

namespace {

// Puts text into RxBuf from offset 0 without touching RxLen.
void fillRx(FrameBuffers &buffers, const std::string &text)
{
    // The copy has no bound check, so the text must fit in RxBuf. Bytes after the text keep what
    // they held, and the caller sets RxLen itself if the test needs it.
    std::copy(text.begin(), text.end(), buffers.RxBuf.begin());
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration, and a slot named like a
// test plus _data supplies its rows. The class has no data members: a test builds its own
// FrameBuffers, so no bytes or counts carry over from one row to the next.
class TstFrames : public QObject
{
    Q_OBJECT

private slots:
    void commandTable_data();
    void commandTable();

    // There is no test slot called wireFrames, so Qt Test does not run these rows by themselves.
    // They reach the tests through the two forwarding _data slots below, which exist because Qt
    // Test pairs rows and test by name.
    void wireFrames_data();
    void checkByteOfEveryLayout_data() { wireFrames_data(); }
    void checkByteOfEveryLayout();
    void firstStageAcceptsEveryLayout_data() { wireFrames_data(); }
    void firstStageAcceptsEveryLayout();
    void layoutRoundTrip_data();
    void layoutRoundTrip();
    void setChecksumNeedsTwoBytes();

    void getNum_data();
    void getNum();
    void getNumReadsBeyondRxLen();
    void putNum_data();
    void putNum();

    void collect_data();
    void collect();
    void receiveWaiting_data();
    void receiveWaiting();
    void receiveReadsAnOverlongBurstWhole();
    void firstStage_data();
    void firstStage();

    void stateText_data();
    void stateText();
    void exchangeBlock_data();
    void exchangeBlock();

    void strToInt_data();
    void strToInt();
    void formatHundredths_data();
    void formatHundredths();
    void decimalTextToHundredths_data();
    void decimalTextToHundredths();
};

void TstFrames::commandTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<char>("letter");
    // Counts the whole frame, STX and check byte included. A bare request is 5: STX, two address
    // digits, letter, check byte. V and M add a nozzle digit, two separators, six limit digits and
    // four price digits, 5 + 13 = 18.
    QTest::addColumn<int>("requestLength");

    QTest::newRow("1 S") << 1 << 'S' << 5;
    QTest::newRow("2 V") << 2 << 'V' << 18;
    QTest::newRow("3 M") << 3 << 'M' << 18;
    QTest::newRow("4 G") << 4 << 'G' << 5;
    QTest::newRow("5 L") << 5 << 'L' << 5;
    QTest::newRow("6 R") << 6 << 'R' << 5;
    QTest::newRow("7 T") << 7 << 'T' << 5;
    QTest::newRow("8 C") << 8 << 'C' << 6;
    QTest::newRow("9 N") << 9 << 'N' << 5;
    QTest::newRow("10 B") << 10 << 'B' << 5;
    QTest::newRow("11 W") << 11 << 'W' << 11;
    QTest::newRow("12 Z") << 12 << 'Z' << 7;
    // Codes just outside the table on either side give letter 0 and length 0, so a caller can
    // recognise an unknown code by either result.
    QTest::newRow("0 none") << 0 << '\0' << 0;
    QTest::newRow("13 none") << 13 << '\0' << 0;
}

void TstFrames::commandTable()
{
    QFETCH(int, code);
    QFETCH(char, letter);
    QFETCH(int, requestLength);
    QCOMPARE(wire::commandLetter(code), static_cast<std::uint8_t>(letter));
    QCOMPARE(wire::requestLength(code), requestLength);
}

// Every request and reply layout, written out byte by byte with its check byte (the XOR of the
// bytes after STX up to the one before the check byte).
void TstFrames::wireFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("length");

    // The length is given apart from the bytes, mostly as the constant of the layout, so a row
    // also checks that the constant agrees with the number of bytes written out by hand.
    const auto row = [](const char *name, const char *bytes, int length) {
        QTest::newRow(name) << qbytes(hex(bytes)) << length;
    };
    // The worked examples of the protocol.
    row("S request, dispenser 1", "02 30 31 53 52", 5);
    // Check byte traced: 30 xor 31 is 01, with 53 it is 52, with 31 it is 63, with 30 it is 53.
    // That happens to equal the letter S, which has no meaning of its own here.
    row("S reply, Idle, nozzle hung", "02 30 31 53 31 30 53", wire::StatusReply::Length);
    row("C request, nozzle 1", "02 30 31 43 31 73", wire::requestLength(wire::CmdTotals));
    row("V request 9 l at 2,50", "02 30 31 56 31 3B 30 30 30 39 30 30 3B 30 32 35 30 68",
        wire::requestLength(wire::CmdPresetVolume));
    // The remaining requests.
    row("S request, dispenser 13", "02 31 33 53 51", 5);
    row("G request", "02 30 31 47 46", wire::requestLength(wire::CmdResume));
    row("L request", "02 30 31 4C 4D", wire::requestLength(wire::CmdVolume));
    row("R request", "02 30 31 52 53", wire::requestLength(wire::CmdAmount));
    row("T request", "02 30 31 54 55", wire::requestLength(wire::CmdTransaction));
    row("N request", "02 30 31 4E 4F", wire::requestLength(wire::CmdEndTransaction));
    row("B request", "02 30 31 42 43", wire::requestLength(wire::CmdBreak));
    row("M request 10,00 at 40,00", "02 30 31 4D 31 3B 30 30 31 30 30 30 3B 34 30 30 30 78",
        wire::requestLength(wire::CmdPresetAmount));
    row("W request 01 0500", "02 30 31 57 30 31 30 35 30 30 52",
        wire::requestLength(wire::CmdWriteParameter));
    row("Z request 01", "02 30 31 5A 30 31 5A", wire::requestLength(wire::CmdReadParameter));
    // The remaining replies.
    row("L reply 0,40", "02 30 31 4C 31 61 36 3B 30 30 30 30 34 30 14",
        wire::QuantityReply::Length);
    // The check byte can take the value of STX, as here: the bytes before the separator give 35,
    // the separator makes it 0E, and the digits 34 and 38 add 0C, which leaves 02. A receiver
    // therefore cannot take a 02 inside a burst as the start of a new frame.
    row("R reply 0,48 (check byte 02)", "02 30 31 52 31 61 36 3B 30 30 30 30 34 38 02",
        wire::QuantityReply::Length);
    // At 27 bytes this is as long as the receive cap allows, so a longer reply layout would not
    // fit in RxBuf's collected part without raising the cap.
    row("T reply",
        "02 30 31 54 31 61 39 3B 30 30 30 32 35 30 3B 30 30 30 31 30 30 3B 30 32 35 30 06",
        wire::TransactionReply::Length);
    row("C reply", "02 30 31 43 31 3B 31 32 33 34 35 36 37 38 39 79", wire::TotalsReply::Length);
    row("Z reply 01 3000", "02 30 31 5A 30 31 33 30 30 30 59", wire::ParameterReply::Length);
}

// Checks both ways to the check byte: SetChecksum, which writes it into TxBuf, and the static
// checkByte, which computes it for any byte array.
void TstFrames::checkByteOfEveryLayout()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, length);
    // A failed QCOMPARE leaves the test function, so a row with a wrong length stops here, before
    // the length is used to index TxBuf and to bound the read in checkByte.
    QCOMPARE(frame.size(), length);

    FrameBuffers buffers;
    std::copy(frame.begin(), frame.end() - 1, buffers.TxBuf.begin());
    // A placeholder that differs from the check byte of every row, so the comparison fails if
    // SetChecksum writes nothing or writes to another offset.
    buffers.TxBuf[length - 1] = 0xEE;
    // TxLen must be set before SetChecksum, which finds the slot of the check byte, the last of
    // the TxLen bytes, from it.
    buffers.TxLen = length;
    buffers.SetChecksum();
    QCOMPARE(buffers.TxBuf[length - 1], static_cast<std::uint8_t>(frame.back()));
    // The length passed is that of the whole frame, check byte included, and checkByte leaves the
    // last byte out by itself. Were it included, the XOR of a valid frame would come to 0.
    QCOMPARE(
        FrameBuffers::checkByte(reinterpret_cast<const std::uint8_t *>(frame.constData()), length),
        static_cast<std::uint8_t>(frame.back()));
}

void TstFrames::firstStageAcceptsEveryLayout()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, length);

    FrameBuffers buffers;
    const Bytes bytes = bytesOf(frame);
    buffers.collect(bytes.data(), static_cast<int>(bytes.size()));
    QCOMPARE(buffers.RxLen, length);
    QVERIFY(buffers.checkFirstStage());
    // The second look at RxLen matters because checkFirstStage empties the buffer when it rejects
    // a frame. On success it must leave the count alone, since the fields are read afterwards.
    QCOMPARE(buffers.RxLen, length);
}

// One frame of each layout, built field by field through the layout and read back from the
// wire: the bytes are written out by hand, so a field at a wrong offset or width shows here.
struct LayoutRow
{
    // Also selects the length check in layoutRoundTrip: a name containing "reply" is compared with
    // replyLength, another one with requestLength. A new row for a reply needs that word in its
    // name.
    const char *name;
    int address;
    char letter;
    int length;
    // Offsets in the frame that hold the separator byte; empty for layouts without one.
    std::vector<int> separators;
    int marker; // offset of the 'a' marker byte, or -1
    struct FieldValue
    {
        wire::Field field;
        // May be wider than the field. PutNum keeps the low digits, so 1000000 in a six-digit
        // field goes out as 000000 and reads back as 0, and 12345 in a four-digit field reads back
        // as 2345.
        std::int64_t written;
        std::int32_t read; // what the wire carries back: written modulo the field's width
    };
    std::vector<FieldValue> fields;
    // The complete expected frame as hex text, from STX to check byte. It serves both as the
    // target of the build and as the input of the read.
    const char *wire;
};

const std::vector<LayoutRow> &layoutRows()
{
    using namespace wire;
    // Built once on the first call and kept until the program ends, so the references handed out
    // stay valid for the data function and for the test.
    static const std::vector<LayoutRow> rows = {
        {"S request", 1, 'S', PlainRequest::Length, {}, -1, {}, "02 30 31 53 52"},
        {"V request 9 l at 2,50",
         1,
         'V',
         PresetRequest::Length,
         {PresetRequest::Separator1, PresetRequest::Separator2},
         -1,
         {{PresetRequest::Nozzle, 1, 1},
          {PresetRequest::Limit, 900, 900},
          {PresetRequest::Price, 250, 250}},
         "02 30 31 56 31 3B 30 30 30 39 30 30 3B 30 32 35 30 68"},
        {"V request of ten thousand litres",
         1,
         'V',
         PresetRequest::Length,
         {PresetRequest::Separator1, PresetRequest::Separator2},
         -1,
         {{PresetRequest::Nozzle, 1, 1},
          {PresetRequest::Limit, 1000000, 0},
          {PresetRequest::Price, 250, 250}},
         "02 30 31 56 31 3B 30 30 30 30 30 30 3B 30 32 35 30 61"},
        {"M request to 13, the largest values",
         13,
         'M',
         PresetRequest::Length,
         {PresetRequest::Separator1, PresetRequest::Separator2},
         -1,
         {{PresetRequest::Nozzle, 2, 2},
          {PresetRequest::Limit, 123456, 123456},
          {PresetRequest::Price, 9999, 9999}},
         "02 31 33 4D 32 3B 31 32 33 34 35 36 3B 39 39 39 39 7A"},
        {"C request, nozzle 1",
         1,
         'C',
         TotalsRequest::Length,
         {},
         -1,
         {{TotalsRequest::Nozzle, 1, 1}},
         "02 30 31 43 31 73"},
        {"W request 01 3000",
         1,
         'W',
         WriteParameterRequest::Length,
         {},
         -1,
         {{WriteParameterRequest::Number, 1, 1}, {WriteParameterRequest::Value, 3000, 3000}},
         "02 30 31 57 30 31 33 30 30 30 54"},
        {"Z request 03",
         1,
         'Z',
         ReadParameterRequest::Length,
         {},
         -1,
         {{ReadParameterRequest::Number, 3, 3}},
         "02 30 31 5A 30 33 58"},
        {"S reply of 5, Fuelling, nozzle 2",
         5,
         'S',
         StatusReply::Length,
         {},
         -1,
         {{StatusReply::State, 6, 6}, {StatusReply::Nozzle, 2, 2}},
         "02 30 35 53 36 32 52"},
        {"L reply 0,40",
         1,
         'L',
         QuantityReply::Length,
         {QuantityReply::Separator},
         QuantityReply::Marker,
         {{QuantityReply::Nozzle, 1, 1},
          {QuantityReply::State, 6, 6},
          {QuantityReply::Quantity, 40, 40}},
         "02 30 31 4C 31 61 36 3B 30 30 30 30 34 30 14"},
        {"R reply 0,48",
         1,
         'R',
         QuantityReply::Length,
         {QuantityReply::Separator},
         QuantityReply::Marker,
         {{QuantityReply::Nozzle, 1, 1},
          {QuantityReply::State, 6, 6},
          {QuantityReply::Quantity, 48, 48}},
         "02 30 31 52 31 61 36 3B 30 30 30 30 34 38 02"},
        {"T reply",
         9,
         'T',
         TransactionReply::Length,
         {TransactionReply::Separator1, TransactionReply::Separator2, TransactionReply::Separator3},
         TransactionReply::Marker,
         {{TransactionReply::Nozzle, 3, 3},
          {TransactionReply::State, 9, 9},
          {TransactionReply::Amount, 1234, 1234},
          {TransactionReply::Volume, 567, 567},
          {TransactionReply::Price, 218, 218}},
         "02 30 39 54 33 61 39 3B 30 30 31 32 33 34 3B 30 30 30 35 36 37 3B 30 32 31 38 06"},
        {"C reply",
         1,
         'C',
         TotalsReply::Length,
         {TotalsReply::Separator},
         -1,
         {{TotalsReply::Nozzle, 1, 1}, {TotalsReply::Counter, kTotalsCounter, kTotalsCounter}},
         "02 30 31 43 31 3B 31 32 33 34 35 36 37 38 39 79"},
        {"Z reply 01 3000",
         1,
         'Z',
         ParameterReply::Length,
         {},
         -1,
         {{ParameterReply::Number, 1, 1}, {ParameterReply::Value, 3000, 3000}},
         "02 30 31 5A 30 31 33 30 30 30 59"},
        {"Z reply of a value wider than its field",
         1,
         'Z',
         ParameterReply::Length,
         {},
         -1,
         {{ParameterReply::Number, 2, 2}, {ParameterReply::Value, 12345, 2345}},
         "02 30 31 5A 30 32 32 33 34 35 59"},
    };
    return rows;
}

void TstFrames::layoutRoundTrip_data()
{
    // Only the index travels through the test data. That way LayoutRow need not be registered as a
    // Qt meta type, and the test looks the row up again by its position.
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < layoutRows().size(); ++i)
        QTest::newRow(layoutRows()[i].name) << int(i);
}

void TstFrames::layoutRoundTrip()
{
    QFETCH(int, row);
    const LayoutRow &r = layoutRows()[static_cast<std::size_t>(row)];

    FrameBuffers out;
    // A byte that no later step writes stays 'x' and shows up as 78 in the hex comparison, so a
    // gap between fields or a missing separator cannot go unnoticed.
    out.TxBuf.fill('x');
    // Nothing else in this test writes offsets 0 to 2, so the comparison below also proves that
    // beginFrame puts STX and the two address digits there.
    out.beginFrame(r.address);
    out.TxBuf[wire::Envelope::Letter] = static_cast<std::uint8_t>(r.letter);
    for (const int at : r.separators)
        out.TxBuf[at] = wire::kSeparator;
    if (r.marker >= 0)
        out.TxBuf[r.marker] = wire::kReplyMarker;
    for (const auto &f : r.fields)
        out.put(f.field, f.written);
    // The count comes last because the check byte covers the fields: SetChecksum has to run after
    // every put, and with TxLen already at the full length of the layout.
    out.TxLen = r.length;
    out.SetChecksum();
    const Bytes built(out.TxBuf.begin(), out.TxBuf.begin() + out.TxLen);
    QCOMPARE(fakes::toHex(built), std::string(r.wire));
    // The two directions have separate length tables: S is 5 bytes as a request and 7 as a reply,
    // so the letter alone does not tell which length applies.
    if (std::string_view(r.name).find("reply") != std::string_view::npos) {
        QCOMPARE(wire::replyLength(static_cast<std::uint8_t>(r.letter)), r.length);
    } else {
        int code = 1;
        // Searches the table for the code of the letter, for example V stops at 2. The loop has no
        // upper bound and relies on every request row using a letter that the command table
        // contains.
        while (wire::commandLetter(code) != r.letter)
            ++code;
        QCOMPARE(wire::requestLength(code), r.length);
    }

    // The read side starts from the hand-written bytes in a second FrameBuffers, not from the
    // built frame, so a mistake shared by put and get cannot cancel itself out.
    FrameBuffers in;
    const Bytes received = hex(r.wire);
    in.collect(received.data(), static_cast<int>(received.size()));
    QVERIFY(in.checkFirstStage());
    QCOMPARE(in.get(wire::Envelope::Address), r.address);
    QCOMPARE(char(in.RxBuf[wire::Envelope::Letter]), r.letter);
    // Compares with the read value, not the written one, because digits that did not fit the field
    // are gone from the wire.
    for (const auto &f : r.fields)
        QCOMPARE(in.get(f.field), f.read);
}

void TstFrames::setChecksumNeedsTwoBytes()
{
    // The check byte goes to offset TxLen - 1. With TxLen 0 that would lie before the buffer, and
    // with 1 it would overwrite STX, so SetChecksum must do nothing for both lengths.
    for (int len : {0, 1}) {
        FrameBuffers buffers;
        buffers.TxBuf.fill(0x55);
        buffers.TxLen = len;
        buffers.SetChecksum();
        // Looks at the whole buffer and not only at the first TxLen bytes, so a stray write
        // anywhere in it is caught.
        QVERIFY2(std::all_of(buffers.TxBuf.begin(), buffers.TxBuf.end(),
                             [](std::uint8_t b) { return b == 0x55; }),
                 qPrintable(QString("TxLen %1 changed TxBuf").arg(len)));
    }
}

// Offsets count from STX at 0: the address is at 1..2, the letter at 3, and data starts at 4. Both
// first and last belong to the field.
void TstFrames::getNum_data()
{
    QTest::addColumn<QByteArray>("rx"); // RxBuf from offset 0
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("expected");

    // The literal is split after \x02 because a hex escape takes in all hex digits that follow;
    // written in one piece, the digits of the address would become part of the escape.
    QTest::newRow("one digit 7 at 4") << QByteArray("\x02"
                                                    "01V7")
                                      << 4 << 4 << 7;
    QTest::newRow("letter at 4") << QByteArray("\x02"
                                               "01VA")
                                 << 4 << 4 << 0;
    QTest::newRow("six digits with leading zeros") << QByteArray("\x02"
                                                                 "01V1;000900")
                                                   << 6 << 11 << 900;
    // One character that is not a digit makes the entire field 0; neither the 12 before it nor the
    // 456 after it is returned. A result of 0 can therefore mean a real zero or an unreadable
    // field, and the caller cannot tell them apart.
    QTest::newRow("third of six is a letter") << QByteArray("\x02"
                                                            "01V1;12X456")
                                              << 6 << 11 << 0;
    QTest::newRow("last below first") << QByteArray("\x02"
                                                    "01S")
                                      << 3 << 2 << 0;
    // Nine digits, the widest field of the layouts tested here. Even 999999999 fits a 32-bit int,
    // whereas a ten-digit field could overflow it.
    QTest::newRow("nine digits") << QByteArray("\x02"
                                               "01C1;123456789")
                                 << 6 << 14 << 123456789;
    QTest::newRow("address 01") << QByteArray("\x02"
                                              "01S")
                                << 1 << 2 << 1;
    QTest::newRow("address 13") << QByteArray("\x02"
                                              "13S")
                                << 1 << 2 << 13;
    QTest::newRow("address 1A") << QByteArray("\x02"
                                              "1AS")
                                << 1 << 2 << 0;
    // Blanks are not skipped as padding: a field must consist of digits only, with leading zeros.
    QTest::newRow("address with blank") << QByteArray("\x02"
                                                      " 1S")
                                        << 1 << 2 << 0;
    QTest::newRow("minus sign not recognised") << QByteArray("\x02"
                                                             "01W-1")
                                               << 4 << 5 << 0;
    // The bytes of a new FrameBuffers are binary zeros, not the character '0', and so count as
    // non-digits.
    QTest::newRow("zero bytes of a fresh buffer") << QByteArray() << 20 << 25 << 0;
}

void TstFrames::getNum()
{
    QFETCH(QByteArray, rx);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, expected);

    FrameBuffers buffers;
    fillRx(buffers, rx.toStdString());
    buffers.RxLen = static_cast<int>(rx.size());
    QCOMPARE(buffers.GetNum(first, last), expected);
}

// Emptying the buffer only resets RxLen: a field read beyond it sees the earlier frame's bytes.
void TstFrames::getNumReadsBeyondRxLen()
{
    FrameBuffers buffers;
    const Bytes preset = fakes::frame("01V1;000900;0250");
    buffers.collect(preset.data(), static_cast<int>(preset.size()));
    // collect appends at RxLen, so setting it to 0 makes the next burst overwrite the buffer from
    // offset 0 while later bytes stay in place.
    buffers.RxLen = 0;
    const Bytes shortFrame = fakes::frame("01V1;");
    buffers.collect(shortFrame.data(), static_cast<int>(shortFrame.size()));
    // Five characters plus STX and check byte. The short frame thus replaces offsets 0 to 6, and
    // the earlier one survives from offset 7 on.
    QCOMPARE(buffers.RxLen, 7);
    QCOMPARE(buffers.GetNum(13, 16), 250);
    // Starts at 8 and not at the field's first offset, 6, because offset 6 now holds the check
    // byte of the short frame. Offsets 8..11 still carry 0900 of the old limit. Code that reads
    // fields must therefore check the length of the frame first.
    QCOMPARE(buffers.GetNum(8, 11), 900);
}

void TstFrames::putNum_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("expected"); // TxBuf[first..last]; empty: nothing written

    QTest::newRow("5 into 1..2") << 5 << 1 << 2 << "05";
    QTest::newRow("13 into 1..2") << 13 << 1 << 2 << "13";
    // The value is reduced to the width of the field without an error: 1234567 in six digits loses
    // its leading 1. A caller that must not send a shortened value has to check the range
    // beforehand.
    QTest::newRow("1234567 into 8..13 keeps the low digits") << 1234567 << 8 << 13 << "234567";
    QTest::newRow("ten thousand litres as six zeros") << 1000000 << 6 << 11 << "000000";
    QTest::newRow("0 into 22..25") << 0 << 22 << 25 << "0000";
    QTest::newRow("totals counter into 6..14") << 123456789 << 6 << 14 << "123456789";
    QTest::newRow("12345 into 6..9") << 12345 << 6 << 9 << "2345";
    // An empty field is accepted and leaves the buffer as it is.
    QTest::newRow("first above last writes nothing") << 7 << 5 << 4 << "";
}

void TstFrames::putNum()
{
    QFETCH(int, value);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QString, expected);

    FrameBuffers buffers;
    // With the buffer filled and then compared as a whole, the test sees a digit written before or
    // after the field as well as a wrong digit inside it.
    buffers.TxBuf.fill('x');
    buffers.PutNum(value, first, last);
    std::string all(buffers.TxBuf.begin(), buffers.TxBuf.end());
    std::string want(wire::kBufferSize, 'x');
    if (!expected.isEmpty())
        want.replace(static_cast<std::size_t>(first), static_cast<std::size_t>(expected.size()),
                     expected.toStdString());
    QCOMPARE(all, want);
}

void TstFrames::collect_data()
{
    QTest::addColumn<QList<int>>("chunks"); // sizes of successive receive chunks
    QTest::addColumn<int>("expectedLength");

    QTest::newRow("5 bytes") << QList<int>{5} << 5;
    QTest::newRow("27 bytes at once") << QList<int>{27} << 27;
    QTest::newRow("30 bytes at once") << QList<int>{30} << 27;
    // The cap applies to the sum of the chunks, not to one chunk: 20 bytes leave room for 7, so
    // the last 3 of the second chunk are dropped.
    QTest::newRow("20 then 10") << QList<int>{20, 10} << 27;
    QTest::newRow("27 then 1") << QList<int>{27, 1} << 27;
    // An empty chunk in the middle changes nothing, and the next bytes follow directly on the
    // earlier ones.
    QTest::newRow("3, 0 and 2") << QList<int>{3, 0, 2} << 5;
}

void TstFrames::collect()
{
    QFETCH(QList<int>, chunks);
    QFETCH(int, expectedLength);

    Bytes stream;
    // Gives 0x40 to 0x67: the values are distinct, so a byte stored at the wrong place shows, and
    // none is 0, so a byte stored beyond the cap differs from the empty rest of RxBuf.
    for (int i = 0; i < 40; ++i)
        stream.push_back(static_cast<std::uint8_t>(0x40 + i));
    FrameBuffers buffers;
    std::size_t offset = 0;
    for (int n : chunks) {
        buffers.collect(stream.data() + offset, n);
        // Moves on by the full chunk even if the cap dropped part of it, as a real port would not
        // deliver those bytes again.
        offset += static_cast<std::size_t>(n);
    }
    QCOMPARE(buffers.RxLen, expectedLength);
    QVERIFY(std::equal(stream.begin(), stream.begin() + expectedLength, buffers.RxBuf.begin()));
    // Bytes dropped by the cap are not stored anywhere.
    QVERIFY(std::all_of(buffers.RxBuf.begin() + expectedLength, buffers.RxBuf.end(),
                        [](std::uint8_t b) { return b == 0; }));
}

void TstFrames::firstStage_data()
{
    QTest::addColumn<QByteArray>("burst");
    QTest::addColumn<bool>("accepted");
    // RxLen after the check: unchanged for an accepted frame, 0 for a rejected one, so that the
    // next burst starts at offset 0 again.
    QTest::addColumn<int>("lengthAfter");

    const Bytes t = fakes::frame("01T1a9;000250;000100;0250");
    QVERIFY(t.size() == 27);
    // One frame of 30 bytes: its first 27 are kept, so its check byte is lost.
    const Bytes thirty = fakes::frame("01T1a9;000250;000100;0250;12");
    QVERIFY(thirty.size() == 30);

    QTest::newRow("S request") << qbytes(hex("02 30 31 53 52")) << true << 5;
    QTest::newRow("4-byte burst") << qbytes(hex("02 30 31 53")) << false << 0;
    QTest::newRow("nothing") << QByteArray() << false << 0;
    QTest::newRow("no STX") << qbytes(hex("03 30 31 53 52")) << false << 0;
    // The check does not search for STX. A single stray byte in front costs the whole frame,
    // although a valid one follows it.
    QTest::newRow("STX not at offset 0") << qbytes(hex("FF 02 30 31 53 52")) << false << 0;
    QTest::newRow("bad check byte") << qbytes(hex("02 30 31 53 53")) << false << 0;
    QTest::newRow("check byte 02")
        << qbytes(hex("02 30 31 52 31 61 36 3B 30 30 30 30 34 38 02")) << true << 15;
    QTest::newRow("27-byte T reply") << qbytes(t) << true << 27;
    // The kept part ends with the separator 3B at offset 26, which is taken for the check byte,
    // while the bytes before it give 06. Cutting the burst at the cap thus does not turn it into a
    // valid shorter frame.
    QTest::newRow("30-byte burst") << qbytes(thirty) << false << 0;
    // Two valid frames joined: each cancels out its own bytes, so the check never matches.
    QTest::newRow("two S requests joined")
        << qbytes(hex("02 30 31 53 52 02 30 31 53 52")) << false << 0;
}

void TstFrames::firstStage()
{
    QFETCH(QByteArray, burst);
    QFETCH(bool, accepted);
    QFETCH(int, lengthAfter);

    FrameBuffers buffers;
    const Bytes bytes = bytesOf(burst);
    buffers.collect(bytes.data(), static_cast<int>(bytes.size()));
    QCOMPARE(buffers.checkFirstStage(), accepted);
    QCOMPARE(buffers.RxLen, lengthAfter);
}

void TstFrames::stateText_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    // State 0 has no quoted name, only the number.
    QTest::newRow("0") << 0 << QString("Режим-0");
    QTest::newRow("1") << 1 << QString("Режим-1 \"Idle\"");
    QTest::newRow("2") << 2 << QString("Режим-2 \"Calling\"");
    QTest::newRow("3") << 3 << QString("Режим-3 \"Authorised\"");
    QTest::newRow("4") << 4 << QString("Режим-4 \"Started\"");
    QTest::newRow("5") << 5 << QString("Режим-5 \"Suspend started\"");
    QTest::newRow("6") << 6 << QString("Режим-6 \"Fuelling\"");
    QTest::newRow("7") << 7 << QString("Режим-7 \"Suspend fueling\"");
    QTest::newRow("8") << 8 << QString("Режим-8 \"Stop\"");
    QTest::newRow("9") << 9 << QString("Режим-9 \"End\"");
}

void TstFrames::stateText()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    // fromStdString decodes UTF-8, so stateText has to return its Cyrillic text in that encoding
    // for the comparison to hold.
    QCOMPARE(QString::fromStdString(wire::stateText(state)), text);
}

void TstFrames::exchangeBlock_data()
{
    QTest::addColumn<QByteArray>("rx");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("tx");
    // Received bytes, state and sent bytes on a line each, then a rule of dashes with no line
    // break after it. Whoever writes several blocks in a row has to add the break.
    QTest::addColumn<QString>("block");

    QTest::newRow("S answered in Idle")
        << qbytes(hex("02 30 31 53 52")) << 1 << qbytes(hex("02 30 31 53 31 30 53"))
        << QString("Прм: 02 30 31 53 52\nРежим-1 \"Idle\"\nПрд: 02 30 31 53 31 30 53\n"
                   "---------------------------------");
    // With nothing to list, the label ends at its colon without a trailing blank, because a blank
    // goes before each byte and not after the label.
    QTest::newRow("nothing either way, state 0")
        << QByteArray() << 0 << QByteArray()
        << QString("Прм:\nРежим-0\nПрд:\n---------------------------------");
    // Bytes are written as two upper-case digits, with a leading zero for values below 10 hex, as
    // in 0A.
    QTest::newRow("unanswered request, upper-case hex")
        << qbytes(hex("02 0A 3B FF AB")) << 7 << QByteArray()
        << QString("Прм: 02 0A 3B FF AB\nРежим-7 \"Suspend fueling\"\nПрд:\n"
                   "---------------------------------");
}

void TstFrames::exchangeBlock()
{
    QFETCH(QByteArray, rx);
    QFETCH(int, state);
    QFETCH(QByteArray, tx);
    QFETCH(QString, block);

    FrameBuffers buffers;
    // Stale bytes beyond the counts must not appear.
    buffers.RxBuf.fill(0x77);
    buffers.TxBuf.fill(0x66);
    std::copy(rx.begin(), rx.end(), buffers.RxBuf.begin());
    std::copy(tx.begin(), tx.end(), buffers.TxBuf.begin());
    // The counts alone decide how many bytes the block lists; the fill values 77 and 66 behind
    // them would appear in the text if the full buffers were printed.
    buffers.RxLen = static_cast<int>(rx.size());
    buffers.TxLen = static_cast<int>(tx.size());
    QCOMPARE(QString::fromStdString(wire::exchangeBlock(buffers, state)), block);
}

void TstFrames::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("500") << "500" << true << 500;
    QTest::newRow("leading zeros") << "0500" << true << 500;
    QTest::newRow("minus") << "-12" << true << -12;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
    // applied to a wider type.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letter") << "12a" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    // Values outside the int range raise ConvertError; they are neither clamped to the limit nor
    // wrapped round.
    QTest::newRow("one above the range") << "2147483648" << false << 0;
    QTest::newRow("one below the range") << "-2147483649" << false << 0;
    QTest::newRow("far above the range") << "99999999999999999999" << false << 0;
}

void TstFrames::strToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    // The value column counts only for valid texts. For the others the 0 is a filler, and the call
    // must throw ConvertError instead of returning something.
    if (valid)
        QCOMPARE(wire::StrToInt(text.toStdString()), value);
    else
        QVERIFY_THROWS_EXCEPTION(wire::ConvertError, wire::StrToInt(text.toStdString()));
}

void TstFrames::formatHundredths_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");

    QTest::newRow("1234") << qint64(1234) << ","
                          << "12,34";
    // A value below 100 has no digit before the separator. The hundredths are padded to two
    // digits, so 5 becomes ,05, but no zero is put in front.
    QTest::newRow("0") << qint64(0) << ","
                       << ",00";
    QTest::newRow("5") << qint64(5) << ","
                       << ",05";
    QTest::newRow("50") << qint64(50) << ","
                        << ",50";
    QTest::newRow("100") << qint64(100) << ","
                         << "1,00";
    // Whole digits are not grouped, so the text contains the separator only once.
    QTest::newRow("totals counter") << qint64(123456789) << ","
                                    << "1234567,89";
    QTest::newRow("point separator") << qint64(250) << "."
                                     << "2.50";
}

void TstFrames::formatHundredths()
{
    QFETCH(qint64, value);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(wire::formatHundredths(value, separator.toStdString())), text);
}

// The operator's dose and price texts become hundredths read exactly as decimal text: digits
// beyond the hundredths are dropped without rounding, and no text loses a hundredth to binary
// floating point (0,03 is 3, not 2).
void TstFrames::decimalTextToHundredths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("hundredths");

    QTest::newRow("2,50") << "2,50" << true << qint64(250);
    QTest::newRow("9") << "9" << true << qint64(900);
    QTest::newRow("0,03 exactly") << "0,03" << true << qint64(3);
    // A double would give 114.99999999999999 for 1.15 * 100, and cutting that off would yield 114.
    // Working on the digits themselves gives 115.
    QTest::newRow("1,15 exactly") << "1,15" << true << qint64(115);
    QTest::newRow("99,99 exactly") << "99,99" << true << qint64(9999);
    QTest::newRow("1,239 truncated") << "1,239" << true << qint64(123);
    // An empty text counts as zero, while a separator without any digit, tested further down, is
    // an error. Callers that need an entry must test for the empty text themselves.
    QTest::newRow("empty") << "" << true << qint64(0);
    QTest::newRow("0,5") << "0,5" << true << qint64(50);
    QTest::newRow("12345,67") << "12345,67" << true << qint64(1234567);
    QTest::newRow("separator last") << "2," << true << qint64(200);
    QTest::newRow("separator first") << ",5" << true << qint64(50);
    // Leading zeros do not count towards the limit on whole digits: this text is longer than the
    // sixteen digits of the next row and is still accepted.
    QTest::newRow("leading zeros") << "0000000000000000007" << true << qint64(700);
    // Rejected for its number of digits, not for overflow, as 123456789012345600 hundredths would
    // still fit a qint64.
    QTest::newRow("sixteen whole digits") << "1234567890123456" << false << qint64(0);
    QTest::newRow("letters") << "abc" << false << qint64(0);
    QTest::newRow("point where comma is the separator") << "2.50" << true << qint64(250);
    // Point and comma both act as separators, so using the two together counts as two separators
    // and fails like 1,2,3.
    QTest::newRow("point and comma") << "1.2,3" << false << qint64(0);
    QTest::newRow("two separators") << "1,2,3" << false << qint64(0);
    QTest::newRow("separator alone") << "," << false << qint64(0);
    QTest::newRow("trailing letter") << "9x" << false << qint64(0);
}

void TstFrames::decimalTextToHundredths()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, hundredths);

    // The same texts where the system's separator is the Arabic one: a comma or a point still
    // reads as the separator, and so does the system's own.
    for (const std::string separator : {",", "\u066B"}) {
        std::string t = text.toStdString();
        if (separator != ",") {
            // Only valid texts get the system's separator, for example 1,15 is tried again with
            // U+066B and must still give 115. Texts without a comma, such as 9 or 2.50, and the
            // invalid ones go through unchanged.
            if (const auto at = t.find(','); at != std::string::npos && valid)
                t.replace(at, 1, separator);
        }
        if (valid)
            QCOMPARE(wire::decimalTextToHundredths(t, separator), hundredths);
        else
            QVERIFY_THROWS_EXCEPTION(wire::ConvertError,
                                     wire::decimalTextToHundredths(t, separator));
    }
}

namespace {

// A port that records how many bytes each read asked for.
class CountingPort : public fakes::FakePort
{
public:
    // Records the request before passing it on, so a read that brings nothing is listed too. The
    // rows below depend on this to see how the loop ends.
    int read(std::uint8_t *buffer, int maxBytes) override
    {
        asked.push_back(maxBytes);
        return FakePort::read(buffer, maxBytes);
    }
    // Sizes asked for, in order of the calls; these are not the numbers of bytes delivered.
    QList<int> asked;
};

} // namespace

// One receive event reads what it reports in chunks of at most 101 bytes, and reads on past the
// first chunk (the cap drops what does not fit) until the count is used up or the port runs dry.
void TstFrames::receiveWaiting_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("asked");
    QTest::addColumn<int>("rxLen");
    QTest::addColumn<int>("left"); // bytes still waiting in the port

    // With a count of 0 or below the port is not read at all, and the waiting bytes stay for a
    // later event.
    QTest::newRow("count 0") << 5 << 0 << QList<int>{} << 0 << 5;
    QTest::newRow("negative count") << 5 << -1 << QList<int>{} << 0 << 5;
    QTest::newRow("a request") << 5 << 5 << QList<int>{5} << 5 << 0;
    QTest::newRow("less than waits") << 10 << 3 << QList<int>{3} << 3 << 7;
    QTest::newRow("one chunk") << 101 << 101 << QList<int>{101} << 27 << 0;
    QTest::newRow("one past a chunk") << 102 << 102 << QList<int>{101, 1} << 27 << 0;
    // 250 is split into 101, 101 and 48. RxBuf keeps the first 27 bytes, but the others are still
    // taken from the port.
    QTest::newRow("250 bytes") << 250 << 250 << QList<int>{101, 101, 48} << 27 << 0;
    QTest::newRow("250 bytes, 150 reported") << 250 << 150 << QList<int>{101, 49} << 27 << 100;
    // Reports more than waits: reads until a read brings nothing.
    QTest::newRow("count beyond a short burst") << 5 << 205 << QList<int>{101, 101} << 5 << 0;
    // Shows that the count goes down by the bytes delivered, not by those asked for: 300 - 101 -
    // 49 leaves 150, so the third read asks for 101 again. Counting the requests would leave 98.
    QTest::newRow("count beyond a long burst")
        << 150 << 300 << QList<int>{101, 101, 101} << 27 << 0;
}

void TstFrames::receiveWaiting()
{
    QFETCH(int, waiting);
    QFETCH(int, count);
    QFETCH(QList<int>, asked);
    QFETCH(int, rxLen);
    QFETCH(int, left);

    Bytes burst(static_cast<std::size_t>(waiting));
    // Numbers the bytes from 1, at most 250 in these rows, so the values fit a byte without
    // repeating and none equals the zeros of an unused buffer.
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i + 1);
    CountingPort port;
    port.receive(burst);
    FrameBuffers buffers;
    wire::receiveWaiting(port, count, buffers);

    QCOMPARE(port.asked, asked);
    QCOMPARE(buffers.RxLen, rxLen);
    // The bytes kept must be the first of the burst, since the cap drops the end and not the
    // beginning.
    QCOMPARE(Bytes(buffers.RxBuf.begin(), buffers.RxBuf.begin() + rxLen),
             Bytes(burst.begin(), burst.begin() + rxLen));
    QCOMPARE(port.waiting(), left);
}

// A burst longer than one 101-byte chunk is read whole in one receive event: its tail must not
// stay in the port and spoil the frame that comes after the silence.
void TstFrames::receiveReadsAnOverlongBurstWhole()
{
    fakes::FakePort port;
    port.receive(fakes::Bytes(150, 0x55));
    port.receive(fakes::frame("01S")); // arrives with the same event
    wire::FrameBuffers buffers;
    // The count is 155: 150 filler bytes and the 5-byte request. They are read as 101 and 54, and
    // the request is dropped with the tail because it came within the same event.
    wire::receiveWaiting(port, port.waiting(), buffers);
    QCOMPARE(port.waiting(), 0);
    QCOMPARE(buffers.RxLen, wire::kMaxFrameLength);
    // The rejection also sets RxLen back to 0. The second half of the test needs this, as the next
    // bytes would otherwise meet a full buffer and be dropped.
    QVERIFY(!buffers.checkFirstStage());

    // The event's count bounds the read: what arrives after it waits for its own event.
    port.receive(fakes::frame("01S"));
    // Takes 3 of the 5 waiting bytes, so an event may end in the middle of a frame. The part read
    // stays in RxBuf, and a later event would append to it.
    wire::receiveWaiting(port, 3, buffers);
    QCOMPARE(buffers.RxLen, 3);
    QCOMPARE(port.waiting(), 2);
    wire::receiveWaiting(port, 0, buffers);
    QCOMPARE(port.waiting(), 2);
}

// Runs the tests with a QCoreApplication and therefore without a display. The moc file is included
// after it because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstFrames)
#include "tst_frames.moc"
