#pragma once

// The logs folder held open, for the programs of this build: its type is the
// internal platform layer's, so this header is never installed.

#include "platform/files.h"

namespace utils {

// The logs folder, held: each folder below the user's data location
// ("corventa", then "logs") made or opened without following a link, so that a
// link there can send neither a log file nor the clean-up elsewhere. The data
// location itself is the user's or the system's choice and is taken as it is.
// Not open when that fails.
platform::folder_handle openLogsFolder();

} // namespace utils
