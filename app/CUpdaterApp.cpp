#include "app/CUpdaterApp.h"

#include <cstdio>

int CUpdaterApp::run(int&, char**, const Options&)
{
    std::fputs("upormiva: the windows are not built yet.\n", stderr);
    return 1;
}
