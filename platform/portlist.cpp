#include "portlist.h"

// systemSerialPorts() is per platform: portlist_linux.cpp, portlist_win.cpp.

void sortPortNames(QStringList &names)
{
    // Plain text order without regard to case, as the port selector has always listed them:
    // the digits are compared as characters, so COM10 comes before COM2.
    names.sort(Qt::CaseInsensitive);
}
