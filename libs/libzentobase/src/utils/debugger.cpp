/*
 * Checks for a debugger before breaking, as an unhandled breakpoint normally ends the process.
 */
#include "utils/debugger.h"

#include "platform/debugging.h"

namespace utils {

void breakIntoDebugger()
{
    if (platform::debugger_present()) {
        platform::debug_break();
    }
}

} // namespace utils
