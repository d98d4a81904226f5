// Telnet as a network serial line speaks it, on hand-written bytes: the received stream split into
// the line's bytes and the server's commands (also when a read cuts a command in two), the line's
// bytes escaped, the COM-PORT-OPTION commands and answers, and the client's option negotiation.

#include "serial/telnetcodec.h"

#include <QByteArray>
#include <QList>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

// Every allocation through operator new is counted, so that a test can see what a call costs the
// heap: the decoder is fed what a server sends without end, and must not grow with it.
namespace {
// The count only grows: neither delete subtracts from it, so the difference between two readings
// is all that was requested in between, even if it was freed again. The constant initializer sets
// it before dynamic initialization, when other static objects may already be allocating.
std::atomic<std::size_t> allocatedBytes{0};
}

// Replacing the global operator covers the whole test program, including the default array form,
// which forwards here. Memory that code takes straight from malloc is not counted.
void *operator new(std::size_t size)
{
    allocatedBytes += size;
    // malloc(0) may return null, while operator new must return a usable pointer even for size 0,
    // so one byte is requested then.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Has to be replaced together with operator new: the memory came from malloc, so free must release
// it. A null pointer is fine, as free ignores it.
void operator delete(void *p) noexcept
{
    std::free(p);
}

// The form a compiler may call when it knows the object's size. It must release memory in the same
// way as the unsized one.
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using telnet::Bytes;

Bytes bytes(const QByteArray &hex)
{
    // fromHex skips characters that are not hex digits, so a typing slip in a row shortens the
    // stream instead of failing here.
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

// Gives lower-case pairs with a space between them, so {0x02, 0xff} becomes "02 ff" and an empty
// vector an empty string. Expected values in the tables must be spelled exactly so, since they are
// compared as text.
QByteArray hexOf(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex(' ');
}

// A command as one line of hex: verb, option, payload.
QByteArray hexOf(const telnet::Command &c)
{
    // Verb and option are written even for a command without an option: a NOP, whose option the
    // decoder leaves at 0, reads "f1 00".
    Bytes all{c.verb, c.option};
    all.insert(all.end(), c.payload.begin(), c.payload.end());
    return hexOf(all);
}

} // namespace

// Qt Test pairs the slots by name: it runs each "_data" slot first to fill the table, then the
// slot without the suffix once per row. The class has no fields, so no state passes from one row
// to the next.
class TestTelnetCodec : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void boundsSubnegotiations_data();
    void boundsSubnegotiations();
    void encodes_data();
    void encodes();
    void readsComPortAnswers_data();
    void readsComPortAnswers();
    void readsLineState_data();
    void readsLineState();
    void negotiates_data();
    void negotiates();
    void floodDecodedInPlace_data();
    void floodDecodedInPlace();
};

void TestTelnetCodec::decodes_data()
{
    QTest::addColumn<QByteArray>("stream"); // hex
    // An empty list means one read of the whole stream, because decodes() appends the stream's
    // length as the last cut.
    QTest::addColumn<QList<int>>("cuts"); // where reads end, as offsets into the stream
    QTest::addColumn<QByteArray>("data"); // hex, spaced
    QTest::addColumn<QList<QByteArray>>("commands"); // hex, spaced: verb option payload

    QTest::newRow("plain bytes") << QByteArray("0241") << QList<int>{} << QByteArray("02 41")
                                 << QList<QByteArray>{};
    QTest::newRow("doubled IAC is one 0xFF")
        << QByteArray("02ffff03") << QList<int>{} << QByteArray("02 ff 03") << QList<QByteArray>{};
    // The first read ends with a lone 0xFF. Whether it is data or starts a command is known only
    // from the next read, so the decoder has to carry that state over.
    QTest::newRow("doubled IAC cut between reads")
        << QByteArray("02ffff03") << QList<int>{2} << QByteArray("02 ff 03") << QList<QByteArray>{};
    QTest::newRow("negotiation inside data") << QByteArray("41fffb0042") << QList<int>{}
                                             << QByteArray("41 42") << QList<QByteArray>{"fb 00"};
    // The reads are 41 ff, then fd alone, then 2c 42, so both a pending IAC and a pending verb
    // must survive the end of a read.
    QTest::newRow("negotiation cut after IAC and after the verb")
        << QByteArray("41fffd2c42") << QList<int>{2, 3} << QByteArray("41 42")
        << QList<QByteArray>{"fd 2c"};
    QTest::newRow("baud rate answer") << QByteArray("fffa2c6500002580fff0") << QList<int>{}
                                      << QByteArray() << QList<QByteArray>{"fa 2c 65 00 00 25 80"};
    // Offset 7 falls between the two 0xFF bytes of the value. Joined, they give one payload byte,
    // and the later ff f0 still ends the subnegotiation.
    QTest::newRow("answer with a doubled IAC, cut inside it")
        << QByteArray("fffa2c650000ffff00fff041") << QList<int>{7} << QByteArray("41")
        << QList<QByteArray>{"fa 2c 65 00 00 ff 00"};
    QTest::newRow("answer cut before SE") << QByteArray("fffa2c6608fff0") << QList<int>{6}
                                          << QByteArray() << QList<QByteArray>{"fa 2c 66 08"};
    QTest::newRow("one-byte command (NOP)") << QByteArray("01fff102") << QList<int>{}
                                            << QByteArray("01 02") << QList<QByteArray>{"f1 00"};
    // The IAC inside the subnegotiation is followed by fb, neither a second IAC nor SE. The
    // unfinished 2c 66 08 is dropped without being reported, the negotiation is reported in its
    // place, and 41 is line data again.
    QTest::newRow("subnegotiation broken off by a negotiation")
        << QByteArray("fffa2c6608fffb0341") << QList<int>{} << QByteArray("41")
        << QList<QByteArray>{"fb 03"};
}

void TestTelnetCodec::decodes()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, cuts);
    QFETCH(QByteArray, data);
    QFETCH(QList<QByteArray>, commands);

    const Bytes in = bytes(stream);
    telnet::Decoder decoder;
    // The input's size is enough room, as every decoded byte uses up at least one byte of the
    // stream.
    Bytes gotData(in.size());
    std::size_t decoded = 0;
    QList<QByteArray> got;
    const telnet::Decoder::OnCommand collect = [&](const telnet::Command &c) { got << hexOf(c); };
    std::size_t from = 0;
    // Makes the end of the stream the last cut: {2, 3} on a five-byte stream becomes 2, 3, 5,
    // giving reads of 2, 1 and 2 bytes.
    cuts << int(in.size());
    for (int cut : cuts) {
        // feed() returns how many line bytes it wrote, so the next read's output goes right behind
        // them. The same decoder takes all the reads, which is what carries a command across a
        // cut.
        decoded += decoder.feed(in.data() + from, std::size_t(cut) - from, gotData.data() + decoded,
                                collect);
        from = std::size_t(cut);
    }
    gotData.resize(decoded);
    QCOMPARE(hexOf(gotData), data);
    QCOMPARE(got, commands);
    QVERIFY(!decoder.broken());
}

void TestTelnetCodec::boundsSubnegotiations_data()
{
    QTest::addColumn<QByteArray>("stream"); // raw
    QTest::addColumn<bool>("broken");
    QTest::addColumn<QByteArray>("data"); // raw: the line's bytes decoded
    QTest::addColumn<int>("commands");

    const auto hex = [](const char *spaced) {
        return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
    };
    const QByteArray sb = hex("fffa"), se = hex("fff0");
    const QByteArray signature = sb + hex("2c64");
    const QByteArray otherOption = sb + hex("18");
    // 150 bytes without a single 0xFF: nothing in them could end or break off an open
    // subnegotiation, so only the length limit can.
    const QByteArray requests = hex("0230315352").repeated(30);

    // The limit counts the payload after the option byte: 64 plus 1023 letters is 1024 bytes, the
    // longest accepted. The next row has 1025.
    QTest::newRow("a signature of the longest length")
        << signature + QByteArray(1023, 'a') + se + "B" << false << QByteArray("B") << 1;
    QTest::newRow("a signature one byte longer")
        << signature + QByteArray(1024, 'a') + se + "B" << true << QByteArray() << 0;
    // Here no command byte is counted apart: the 1024 characters after option 18 are the whole
    // payload, the same limit as for the signature.
    QTest::newRow("another option's of the longest length")
        << otherOption + QByteArray(1024, '0') + se + "B" << false << QByteArray("B") << 1;
    QTest::newRow("another option's one byte longer")
        << otherOption + QByteArray(1025, '0') + se + "B" << true << QByteArray() << 0;
    QTest::newRow("a baud rate answer: its four bytes")
        << sb + hex("2c6500002580") + se + "B" << false << QByteArray("B") << 1;
    // The limit applies after undoubling: 00 00 ff ff 80 is five bytes on the wire but four in the
    // value, so it fits.
    QTest::newRow("a doubled IAC in the value is one byte")
        << sb + hex("2c650000ffff80") + se + "B" << false << QByteArray("B") << 1;
    // Commands with a value of known size have a tighter limit than 1024: for 65 it is four value
    // bytes, and the fifth breaks the decoder before IAC SE arrives.
    QTest::newRow("a baud rate answer with a fifth byte")
        << sb + hex("2c650000258000") + se + "B" << true << QByteArray() << 0;
    QTest::newRow("a doubled IAC past the value")
        << sb + hex("2c650000258000ffff") + se << true << QByteArray() << 0;
    // Command 6a has one value byte, 04. The first byte of the requests is already too many, so
    // the break is noticed at once and not after a kilobyte of lost line data.
    QTest::newRow("a line state cut off, then requests: the bytes before it kept")
        << "A" + sb + hex("2c6a04") + requests << true << QByteArray("A") << 0;
    // Being broken lasts: the later IAC SE does not bring the decoder back, and neither the NOP
    // nor the "B" behind it is reported.
    QTest::newRow("and nothing decoded after it")
        << sb + hex("2c6a04") + requests + se + hex("fff1") + "B" << true << QByteArray() << 0;
}

// A subnegotiation that runs past the longest it may be without IAC SE was never ended: the
// decoder says it is broken rather than take the line's bytes into it without end, whether the
// bytes come at once or one by one.
void TestTelnetCodec::boundsSubnegotiations()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, broken);
    QFETCH(QByteArray, data);
    QFETCH(int, commands);

    const auto *in = reinterpret_cast<const std::uint8_t *>(stream.constData());
    // The second pass uses reads of one byte. It goes on calling feed() after the decoder has
    // broken, so it also checks that such calls deliver no data and no commands.
    for (const std::size_t read : {std::size_t(stream.size()), std::size_t(1)}) {
        telnet::Decoder decoder;
        Bytes out(std::size_t(stream.size()));
        std::size_t decoded = 0;
        int seen = 0;
        const telnet::Decoder::OnCommand count = [&](const telnet::Command &) { ++seen; };
        // std::min shortens the last read to what is left of the stream.
        for (std::size_t from = 0; from < std::size_t(stream.size()); from += read)
            decoded += decoder.feed(in + from, std::min(read, std::size_t(stream.size()) - from),
                                    out.data() + decoded, count);
        QCOMPARE(decoder.broken(), broken);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(decoded)), data);
        QCOMPARE(seen, commands);
        // reset() is what makes a broken decoder usable again. On rows that did not break it must
        // leave the decoder unbroken as well.
        decoder.reset();
        QVERIFY(!decoder.broken());
    }
}

void TestTelnetCodec::encodes_data()
{
    // The encoders run while the table is being built, so this column already holds their output
    // and encodes() has only to compare two strings.
    QTest::addColumn<QByteArray>("got"); // hex, spaced
    QTest::addColumn<QByteArray>("expected");

    // Six bytes with three 0xFF, two of them adjacent. Each is doubled by itself, so the pair
    // becomes four and the result has nine bytes.
    const Bytes frame = bytes("02ff41ffff03");
    QTest::newRow("data: each 0xFF doubled") << hexOf(telnet::escape(frame.data(), frame.size()))
                                             << QByteArray("02 ff ff 41 ff ff ff ff 03");
    QTest::newRow("negotiation") << hexOf(telnet::negotiation(telnet::kWill, telnet::kComPort))
                                 << QByteArray("ff fb 2c");
    // The baud rate goes out as four bytes, highest first: 9600 is 0x2580, hence 00 00 25 80.
    QTest::newRow("set baud rate 9600")
        << hexOf(telnet::comPortCommand(telnet::comport::kSetBaudRate, 9600))
        << QByteArray("ff fa 2c 01 00 00 25 80 ff f0");
    // The value is 65280, chosen because its third byte is 0xFF. Undoubled, the ff 00 would read
    // as the start of a command inside the subnegotiation.
    QTest::newRow("baud rate with an 0xFF byte, doubled")
        << hexOf(telnet::comPortCommand(telnet::comport::kSetBaudRate, 0xff00))
        << QByteArray("ff fa 2c 01 00 00 ff ff 00 ff f0");
    // Commands other than the baud rate carry their value in one byte, not four.
    QTest::newRow("set data size 8")
        << hexOf(telnet::comPortCommand(telnet::comport::kSetDataSize, 8))
        << QByteArray("ff fa 2c 02 08 ff f0");
    QTest::newRow("set parity none")
        << hexOf(telnet::comPortCommand(telnet::comport::kSetParity, telnet::comport::kParityNone))
        << QByteArray("ff fa 2c 03 01 ff f0");
    QTest::newRow("set stop size 1")
        << hexOf(telnet::comPortCommand(telnet::comport::kSetStopSize, telnet::comport::kStopOne))
        << QByteArray("ff fa 2c 04 01 ff f0");
    QTest::newRow("RTS off") << hexOf(
        telnet::comPortCommand(telnet::comport::kSetControl, telnet::comport::kControlRtsOff))
                             << QByteArray("ff fa 2c 05 0c ff f0");
    // 1e is 02 + 04 + 08 + 10: overrun, parity, framing and break, the same bits
    // readsLineState_data() uses one at a time.
    QTest::newRow("line state mask: the four errors") << hexOf(
        telnet::comPortCommand(telnet::comport::kSetLineStateMask, telnet::comport::kLineErrors))
                                                      << QByteArray("ff fa 2c 0a 1e ff f0");
    // A zero mask is still sent as a value byte of 00; the byte must not be left out.
    QTest::newRow("modem state mask: none")
        << hexOf(telnet::comPortCommand(telnet::comport::kSetModemStateMask, 0))
        << QByteArray("ff fa 2c 0b 00 ff f0");
}

void TestTelnetCodec::encodes()
{
    QFETCH(QByteArray, got);
    QFETCH(QByteArray, expected);
    QCOMPARE(got, expected);
}

void TestTelnetCodec::readsComPortAnswers_data()
{
    QTest::addColumn<QByteArray>("payload"); // hex: the subnegotiation's payload
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("isAnswer");
    QTest::addColumn<int>("command");
    QTest::addColumn<uint>("value");

    // Server answers are numbered 100 above the client's commands: 0x65 is 101, so the command is
    // 1, and 00 00 25 80 is 9600.
    QTest::newRow("baud rate") << QByteArray("6500002580") << 44 << true << 1 << 9600u;
    QTest::newRow("baud rate 115200") << QByteArray("650001c200") << 44 << true << 1 << 115200u;
    QTest::newRow("data size") << QByteArray("6607") << 44 << true << 2 << 7u;
    QTest::newRow("parity") << QByteArray("6703") << 44 << true << 3 << 3u;
    QTest::newRow("stop size") << QByteArray("6802") << 44 << true << 4 << 2u;
    QTest::newRow("control") << QByteArray("690c") << 44 << true << 5 << 12u;
    // Three value bytes where the baud rate needs four: the answer is rejected rather than read as
    // a smaller number. The command and value columns of such rows are placeholders that are not
    // compared.
    QTest::newRow("short baud rate") << QByteArray("65002580") << 44 << false << 0 << 0u;
    QTest::newRow("a client's command") << QByteArray("0108") << 44 << false << 0 << 0u;
    QTest::newRow("another option") << QByteArray("6608") << 24 << false << 0 << 0u;
    // There is not even a command byte here, so the length must be checked before the first byte
    // is read.
    QTest::newRow("empty") << QByteArray() << 44 << false << 0 << 0u;
}

void TestTelnetCodec::readsComPortAnswers()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, option);
    QFETCH(bool, isAnswer);
    QFETCH(int, command);
    QFETCH(uint, value);

    // The command is built by hand, without the decoder, so that payloads a decoder might not
    // deliver can be tried too.
    const auto answer =
        telnet::comPortAnswer(telnet::Command{telnet::kSb, std::uint8_t(option), bytes(payload)});
    QCOMPARE(answer.has_value(), isAnswer);
    if (answer) {
        QCOMPARE(int(answer->command), command);
        QCOMPARE(answer->value, std::uint32_t(value));
    }
}

void TestTelnetCodec::readsLineState_data()
{
    QTest::addColumn<QByteArray>("stream"); // hex: what the server sends
    QTest::addColumn<bool>("isNotification");
    QTest::addColumn<QString>("errors");

    QTest::newRow("parity") << QByteArray("fffa2c6a04fff0") << true << "parity error";
    QTest::newRow("overrun") << QByteArray("fffa2c6a02fff0") << true << "overrun error";
    QTest::newRow("framing") << QByteArray("fffa2c6a08fff0") << true << "framing error";
    QTest::newRow("break") << QByteArray("fffa2c6a10fff0") << true << "break";
    // 7f sets the four error bits and also 01, 20 and 40, which must add no words. The text lists
    // the errors from the lowest bit up.
    QTest::newRow("all four, with data ready and the transmitter empty")
        << QByteArray("fffa2c6a7ffff0") << true
        << "overrun error, parity error, framing error, break";
    // 81 is 80 + 01, with no error bit set. It still counts as a notification, so the result has a
    // value and its text is empty.
    QTest::newRow("data ready and time-out only: no error")
        << QByteArray("fffa2c6a81fff0") << true << "";
    QTest::newRow("a state with an 0xFF doubled")
        << QByteArray("fffa2c6affff fff0") << true
        << "overrun error, parity error, framing error, break";
    QTest::newRow("modem state: not the line's") << QByteArray("fffa2c6b0cfff0") << false << "";
    QTest::newRow("the client's own number") << QByteArray("fffa2c0604fff0") << false << "";
    // The payload is the command byte 6a alone. The decoder reports it as a complete command, and
    // lineStateNotification() has to notice that the state byte is absent.
    QTest::newRow("no value") << QByteArray("fffa2c6afff0") << false << "";
    QTest::newRow("another option") << QByteArray("fffa186a04fff0") << false << "";
}

void TestTelnetCodec::readsLineState()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, isNotification);
    QFETCH(QString, errors);

    const Bytes in = bytes(stream.replace(' ', ""));
    telnet::Decoder decoder;
    Bytes data(in.size());
    std::vector<telnet::Command> commands;
    // Zero decoded bytes means that none of the notification leaked into the line's data.
    QCOMPARE(decoder.feed(in.data(), in.size(), data.data(),
                          [&](const telnet::Command &c) { commands.push_back(c); }),
             std::size_t(0));
    // Guards the commands[0] below: a failed QCOMPARE returns from the test function.
    QCOMPARE(commands.size(), std::size_t(1));
    const auto state = telnet::lineStateNotification(commands[0]);
    QCOMPARE(state.has_value(), isNotification);
    if (state)
        QCOMPARE(QString::fromStdString(telnet::lineErrorText(*state)), errors);
}

void TestTelnetCodec::negotiates_data()
{
    // The client offers binary, suppress go-ahead and the COM-PORT-OPTION, and asks the server for
    // binary and suppress go-ahead. Then the server's negotiations, two bytes each (verb, option);
    // the client's answers to all of them; and the final states.
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<bool>("comPortOn");
    QTest::addColumn<bool>("comPortRefused");
    QTest::addColumn<bool>("binaryFromServer");

    QTest::newRow("server agrees to all: no answers")
        << QByteArray("fd00 fd03 fd2c fb00 fb03") << QByteArray() << true << false << true;
    // Answering an agreement that changes nothing could make two ends acknowledge each other
    // forever, so a repeated one has to stay unanswered.
    QTest::newRow("agreement repeated: still no answers")
        << QByteArray("fd2c fd2c fb00 fb00") << QByteArray() << true << false << true;
    // Option 01 is in neither of the client's lists. WILL (fb) is refused with DONT (fe), and DO
    // (fd) with WONT (fc).
    QTest::newRow("echo offered and asked for: refused both ways")
        << QByteArray("fb01 fd01") << QByteArray("ff fe 01 ff fc 01") << false << false << false;
    // fe arrives while the client's offer is still open, so it is itself the reply to that offer
    // and needs none back.
    QTest::newRow("COM-PORT-OPTION refused: no answer, refused")
        << QByteArray("fe2c") << QByteArray() << false << true << false;
    // The first fc turns an agreed option off and is confirmed with DONT. The second finds it
    // already off and gets no answer.
    QTest::newRow("binary agreed, then withdrawn: answered once")
        << QByteArray("fb00 fc00 fc00") << QByteArray("ff fe 00") << false << false << false;
    // After the agreement a DONT changes the state, so it is confirmed with WONT. The option ends
    // up both off and marked as refused, whereas one never agreed on or refused is merely off.
    QTest::newRow("COM-PORT-OPTION agreed, then refused: WONT once")
        << QByteArray("fd2c fe2c fe2c") << QByteArray("ff fc 2c") << false << true << false;
    QTest::newRow("server refuses binary: refused, not answered")
        << QByteArray("fc00") << QByteArray() << false << false << false;
}

void TestTelnetCodec::negotiates()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, answers);
    QFETCH(bool, comPortOn);
    QFETCH(bool, comPortRefused);
    QFETCH(bool, binaryFromServer);

    // The first list is what the client offers to do itself, the second what it asks of the
    // server. offer() shows the difference: options 00 and 03 go out as both WILL and DO, 2c as
    // WILL alone.
    telnet::Options options({telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort},
                            {telnet::kBinary, telnet::kSuppressGoAhead});
    QCOMPARE(hexOf(options.offer()), QByteArray("ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c"));
    // The rows rely on the offers being outstanding: without them, an agreement from the server
    // would be a new request that needs an answer.
    QCOMPARE(hexOf(options.offer()), QByteArray()); // offered once

    const Bytes in = bytes(received.replace(' ', ""));
    Bytes got;
    // Each step takes one verb and option pair; the i + 1 test keeps in[i + 1] inside the vector.
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        // answer() appends to got, so replies to several negotiations collect in order, as in the
        // echo row with its two.
        options.answer(telnet::Command{in[i], in[i + 1], {}}, got);
    }
    QCOMPARE(hexOf(got), answers);
    QCOMPARE(options.localOn(telnet::kComPort), comPortOn);
    QCOMPARE(options.refused(telnet::kComPort), comPortRefused);
    QCOMPARE(options.remoteOn(telnet::kBinary), binaryFromServer);
}

void TestTelnetCodec::floodDecodedInPlace_data()
{
    QTest::addColumn<QByteArray>("unit"); // hex: repeated to fill the stream
    QTest::addColumn<QByteArray>("unitData"); // hex: the line's bytes in one unit
    QTest::addColumn<int>("unitCommands");

    // Servers keep a connection alive with NOPs, or misbehave and repeat themselves; a line at
    // 10 MB/s of either must cost the decoder nothing per command.
    QTest::newRow("NOP pairs between the bytes")
        << QByteArray("41fff1fff142fff1fffff1") << QByteArray("41 42 ff f1") << 3;
    QTest::newRow("NOP pairs only") << QByteArray("fff1") << QByteArray() << 1;
    QTest::newRow("a negotiation repeated") << QByteArray("fffb0343") << QByteArray("43") << 1;
    // These commands carry a payload, 6a 04, so the row also shows whether the decoder's payload
    // storage is reused from one command to the next.
    QTest::newRow("line state notifications")
        << QByteArray("fffa2c6a04fff04403") << QByteArray("44 03") << 1;
}

// 10 MB of commands mixed with the line's bytes: every byte of the line comes out, in order, and
// the decoder asks the heap for nothing while it works through them, however many commands come.
void TestTelnetCodec::floodDecodedInPlace()
{
    QFETCH(QByteArray, unit);
    QFETCH(QByteArray, unitData);
    QFETCH(int, unitCommands);

    const QByteArray one = QByteArray::fromHex(unit);
    // Rounds down to whole units: for the 11-byte unit 10485760 / 11 gives 953250. Since 65536 is
    // not a multiple of 11 or 9, the reads of those rows also cut units in the middle.
    const std::size_t units = (10u << 20) / std::size_t(one.size());
    const QByteArray stream = one.repeated(qsizetype(units));
    const QByteArray expected =
        QByteArray::fromHex(unitData.replace(' ', "")).repeated(qsizetype(units));

    telnet::Decoder decoder;
    // The output buffer is allocated in full ahead of the measurement, as are the decoder and the
    // callback.
    Bytes data(std::size_t(stream.size()));
    std::size_t decoded = 0;
    std::size_t commands = 0;
    // Made once, outside the loop, so that no callback object has to be built for each feed()
    // while allocations are being counted.
    const telnet::Decoder::OnCommand count = [&](const telnet::Command &) { ++commands; };
    const auto *in = reinterpret_cast<const std::uint8_t *>(stream.constData());
    const std::size_t before = allocatedBytes;
    // In reads of 64 KiB, as the port takes them from its socket.
    for (std::size_t from = 0; from < std::size_t(stream.size()); from += 65536)
        decoded += decoder.feed(in + from, std::min<std::size_t>(65536, stream.size() - from),
                                data.data() + decoded, count);
    // Taken before the checks below, whose own allocations would otherwise be added to the
    // decoder's.
    const std::size_t allocated = allocatedBytes - before;

    QCOMPARE(decoded, std::size_t(expected.size()));
    // The form with both ends also compares the lengths. The cast is needed where char is signed:
    // there 0xFF in the expected bytes is -1 and would not equal 255.
    QVERIFY(std::equal(data.begin(), data.begin() + std::ptrdiff_t(decoded), expected.begin(),
                       expected.end(),
                       [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
    QCOMPARE(commands, units * std::size_t(unitCommands));
    QVERIFY(!decoder.broken());
    // Some room is left for storage set up on first use. One byte per command would already exceed
    // it by far: the NOP-only row has 5242880 commands.
    QVERIFY2(allocated < 4096, qPrintable(QStringLiteral("%1 bytes allocated").arg(allocated)));
}

// Runs without an application object, since nothing tested here uses an event loop.
QTEST_APPLESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
