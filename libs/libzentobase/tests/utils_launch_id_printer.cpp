// Prints the launch id that this process drew at start-up.

#include "utils/launch_id.h"

#include <iostream>

int main()
{
    std::cout << utils::launchId << std::flush;
    return 0;
}
