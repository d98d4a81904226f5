#pragma once
// Errors raised inside the cores. Whatever is not caught where the protocol says leaves the event
// handler and reaches the window's general error report, which shows what().

#include <stdexcept>
#include <string>

namespace wire {

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A text that is no number where a number is needed (an operator field, a parameter field).
class ConvertError : public Error
{
public:
    using Error::Error;
};

// A serial port that cannot be opened, configured, read or written. The message is the failure
// text followed by the system's error code: "Unable to open com port (error code: 2)" with an
// errno value, or "Unable to open com port (win error code: 2)" with a Windows error code.
class PortError : public Error
{
public:
    enum class Codes { Errno, Windows };

    PortError(const std::string &failure, int code, Codes codes = Codes::Errno)
        : Error(failure + (codes == Codes::Windows ? " (win error code: " : " (error code: ")
                + std::to_string(code) + ")")
        , m_code(code)
        , m_codes(codes)
    {
    }
    // The same failure with more said about it on the lines after: the first line stays as it
    // was, ended with a full stop.
    PortError(const PortError &failure, const std::string &detail)
        : Error(std::string(failure.what()) + ".\n" + detail)
        , m_code(failure.code())
        , m_codes(failure.codes())
    {
    }
    int code() const { return m_code; }
    // Whose numbers code() holds: errno's, or Windows' GetLastError.
    Codes codes() const { return m_codes; }

private:
    int m_code;
    Codes m_codes;
};

} // namespace wire
