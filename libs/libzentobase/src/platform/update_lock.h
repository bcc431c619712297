#pragma once

// The lock that lets one update of a user run at a time.

#include "platform/files.h"
#include "platform/result.h"
#include "platform/unique_handle.h"

#include <cstdint>

namespace platform {

struct update_lock_traits {
    static void close(std::intptr_t native) noexcept;
};

// Held until it is destroyed or the process ends; child processes do not
// inherit it. Linux: a write lock of the open file (F_OFD_SETLK, which
// another process can ask about without taking it, as flock cannot) on
// "updater.lock" inside the user's own data folder held open, opened without
// following a link.
// Windows: a named mutex in the global namespace, named after the user's SID
// and the folder's path, so that every session of the user meets the same one.
using update_lock = unique_handle<update_lock_traits>;

// Takes the lock of data_folder. A lock that is not open: another process
// holds it. A folder that is not open fails. Windows waits a moment for a
// holder that only asks (update_lock_held) before it gives up.
result<update_lock> acquire_update_lock(const folder_handle &data_folder);

// Whether a process holds the lock of data_folder, asked without making or
// changing anything: a reader's question. Linux asks without taking it;
// Windows takes it for the moment of the question when it is free. Fails
// when that cannot be told.
result<bool> update_lock_held(const folder_handle &data_folder);

} // namespace platform
