#include <cstdio>

int main()
{
    std::puts("korvalune-solve: not built yet");
    return 0;
}
