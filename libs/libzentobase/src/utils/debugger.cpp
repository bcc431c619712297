#include "utils/debugger.h"

#include "platform/debugger.h"

namespace utils {

void breakIntoDebugger()
{
    if (platform::debugger_present()) {
        platform::debug_break();
    }
}

} // namespace utils
