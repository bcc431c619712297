#include "platform/platform.h"

namespace platform {

void debugger_output(const char16_t * /*text*/)
{
}

} // namespace platform
