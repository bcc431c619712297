/*
 * Turns an errno value into readable text through the standard library's generic category.
 */
#include "platform/result.h"

#include <string>
#include <system_error>

namespace platform {

std::string system_error_text(error_number code)
{
    return std::generic_category().message(static_cast<int>(code));
}

} // namespace platform
