#include "clientwindows.h"

ClientWindows &clientWindows()
{
    static ClientWindows windows;
    return windows;
}
