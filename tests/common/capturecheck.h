#pragma once
// Whether a pcapng file the bench wrote opens whole in Wireshark's own tools. Every suite that
// writes a capture runs this on it once the capture is closed, so a block that a reader refuses
// (an option's padding, a length that does not match, a comment past its 16-bit length) fails the
// suite that wrote it, on the row that wrote it.
//
// Whole means: the file is a run of blocks, each framed by the same length at both ends, ending
// on the last block's end; capinfos reads it to the end without complaint and counts as many
// packets as there are packet blocks; tshark, with the project's dissector, decodes as many,
// raises no Lua error, finds no packet malformed (its own exception, not the protocol's verdict)
// and flags no packet with an error, unless the test put such packets on the line on purpose.

#include <QString>

namespace capturecheck {

// What a capture may hold on purpose that a sound one does not.
enum class Planted {
    Nothing,
    // Packets the dissector calls "Not a frame" (noise, a cut frame): its error for them is
    // expected; tshark's own malformed-packet error still is not.
    NotFrames,
};

// Whether capinfos and tshark are installed (scripts/deps.sh installs them).
bool toolsPresent();

// What is wrong with the capture at the path, in the tools' words; empty when it is whole.
QString problems(const QString &path, Planted planted = Planted::Nothing);

} // namespace capturecheck

// Fails the test with what is wrong unless the capture at `path` is whole; without the tools the
// test is skipped, saying so, as the suites that decode captures are.
#define QVERIFY_CAPTURE_WHOLE(path, ...)                                                    \
    do {                                                                                    \
        if (!capturecheck::toolsPresent())                                                  \
            QSKIP("capinfos and tshark are not installed (scripts/deps.sh installs them)"); \
        const QString fuelbenchCaptureProblems =                                            \
            capturecheck::problems(path __VA_OPT__(, ) __VA_ARGS__);                        \
        QVERIFY2(fuelbenchCaptureProblems.isEmpty(), qPrintable(fuelbenchCaptureProblems)); \
    } while (false)
