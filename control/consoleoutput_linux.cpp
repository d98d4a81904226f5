#include "control/consoleoutput.h"

// Standard output and standard error are where the shell put them.
bool reachStarter()
{
    return true;
}
