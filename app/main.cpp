#include <cstdio>

int main()
{
    std::fputs("upormiva: the windows are not built yet.\n", stderr);
    return 1;
}
