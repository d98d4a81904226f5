#pragma once
// The system's own words for an error number, as the user meets them elsewhere on the machine:
// strerror's for an errno value on Linux, FormatMessage's for a Windows error code (Win32's or
// Winsock's) on Windows, in the system's language. Empty when the system has none.

#include <QString>

QString systemErrorText(int code);
