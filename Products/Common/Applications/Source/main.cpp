#include <cstdio>

int main()
{
    std::puts("Zarv System Updater 1.0.3: the application window is not built yet.");
    return 0;
}
