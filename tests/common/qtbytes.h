#pragma once
// The fakes' bytes in QtTest terms, for the suites that put frames in their data tables: a table
// cell holds a QByteArray, the fakes take and give fakes::Bytes. And the texts that differ in a
// failed comparison of std::string, shown as text.

#include "tests/common/fakes.h"

#include <QByteArray>
#include <QtTest>

#include <string>

namespace QTest {
template<>
inline char *toString(const std::string &text)
{
    return qstrdup(text.c_str());
}
} // namespace QTest

namespace fakes {

inline QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

inline Bytes bytesOf(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

// A frame from its body (STX in front, the check byte behind), and bytes written in hex, as the
// window suites compare what a pseudo-terminal carried.
inline QByteArray qframe(const std::string &body)
{
    return qbytes(frame(body));
}

inline QByteArray qhex(const std::string &text)
{
    return qbytes(hex(text));
}

} // namespace fakes
