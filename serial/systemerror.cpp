/*
 * Looks up the text of a system error number with the platform's own call.
 */
#include "serial/systemerror.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstring>
#endif

QString systemErrorText(int code)
{
#ifdef Q_OS_WIN
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString out = n ? QString::fromWCharArray(text, int(n)).trimmed() : QString();
    // FormatMessageW allocated this buffer; after a failure the pointer is still null, which
    // LocalFree accepts.
    LocalFree(text);
    return out;
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}
