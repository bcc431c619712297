#pragma once

// The account that runs the process.

#include "platform/result.h"

#include <string>

namespace platform {

// The home folder of the account in UTF-8, from the system's own records and
// not from the environment (HOME, USERPROFILE): Linux the password database,
// Windows the profile folder. Fails when it is unknown.
result<std::string> account_home_folder();

} // namespace platform
