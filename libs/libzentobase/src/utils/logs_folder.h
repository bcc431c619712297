#pragma once

// The product's folders held open, for the programs of this build: their type
// is the internal platform layer's, so this header is never installed.

#include "platform/files.h"
#include "platform/result.h"

namespace utils {

// The product's data folder (dataDirectory), held: the user's data location,
// made when missing, and "corventa" in it made or opened without following a
// link, so that a link there can send nothing elsewhere. The data location
// itself is the user's or the system's choice and is taken as it is. Fails
// with the system's reason.
platform::result<platform::folder_handle> openDataFolder();

// The data folder as it stands, held and changed in nothing, for readers:
// fails when it is missing or a link.
platform::result<platform::folder_handle> openExistingDataFolder();

// The logs folder, held: "logs" in the data folder, made or opened the same
// way, so that a link there can send neither a log file nor the clean-up
// elsewhere. Fails with the system's reason.
platform::result<platform::folder_handle> openLogsFolder();

} // namespace utils
