#include "control/consoleoutput.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// A handle a write reaches: a file, a pipe or a console.
bool leadsSomewhere(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE
        && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Points the C stream at `handle` when the C runtime left it unconnected at start (a GUI
// program's streams have no descriptor of their own).
void useHandle(FILE *stream, HANDLE handle)
{
    const int fd = _fileno(stream);
    if (fd >= 0 && reinterpret_cast<HANDLE>(_get_osfhandle(fd)) == handle)
        return;
    if (fd < 0 && !std::freopen("NUL", "w", stream))
        return;
    // The descriptor made here stays open with the program: closing it would close the standard
    // handle itself.
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (opened >= 0)
        _dup2(opened, _fileno(stream));
}

UINT g_consoleCodePage = 0;

void restoreCodePage()
{
    SetConsoleOutputCP(g_consoleCodePage);
}

// The programs print in the system's ANSI code page (Qt's local 8-bit), which for Cyrillic is
// 1251, while a console shows its own, 866: the console is given the ANSI one while this program
// prints, and its own back when the program ends, so that the cmd.exe after it sees no change.
void speakAnsiTo(HANDLE handle)
{
    DWORD mode = 0;
    if (g_consoleCodePage != 0 || !GetConsoleMode(handle, &mode))
        return;
    g_consoleCodePage = GetConsoleOutputCP();
    if (g_consoleCodePage != GetACP() && SetConsoleOutputCP(GetACP()))
        std::atexit(restoreCodePage);
}

} // namespace

bool reachStarter()
{
    static bool tried = false;
    static bool reachable = false;
    if (tried)
        return reachable;
    tried = true;

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const bool outGoes = leadsSomewhere(out);
    const bool errGoes = leadsSomewhere(err);
    if ((!outGoes || !errGoes) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Only the streams nobody redirected go to the console: "> file" keeps the file.
        // The C runtime of a GUI program does not make the console's handle a standard one.
        if (!outGoes && std::freopen("CONOUT$", "w", stdout)) {
            out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
            SetStdHandle(STD_OUTPUT_HANDLE, out);
        }
        if (!errGoes && std::freopen("CONOUT$", "w", stderr)) {
            err = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
            SetStdHandle(STD_ERROR_HANDLE, err);
        }
    }
    for (auto [stream, handle] : {std::pair{stdout, out}, std::pair{stderr, err}}) {
        if (!leadsSomewhere(handle))
            continue;
        useHandle(stream, handle);
        speakAnsiTo(handle);
        reachable = true;
    }
    return reachable;
}
