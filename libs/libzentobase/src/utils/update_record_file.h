#pragma once

// The update record in its folder, for the programs of this build: its types
// are the internal platform layer's, so this header is never installed.

#include "platform/files.h"
#include "utils/update_record.h"

#include <optional>

namespace utils {

// The record in the product's data folder as it stands; nothing when there
// is none or it is no record.
std::optional<UpdateRecord> readUpdateRecord(const platform::folder_handle &dataFolder);

// Whether the setup that a "running" record names still runs: the update
// goes on, although its updater may be gone (killed while the setup ran).
bool updateSetupRunning(const UpdateRecord &record);

// Both of the above for the record in the data folder, which is read only as
// far as that question needs.
bool recordedSetupRunning(const platform::folder_handle &dataFolder);

} // namespace utils
