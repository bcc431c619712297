#pragma once

// A file's identity: what tells whether the file at a path is still the one
// seen before, or another one put in its place or written anew.

#include "platform/result.h"

#include <cstdint>
#include <string>

namespace platform {

struct file_identity {
    std::uint64_t size = 0;
    // Last modification in nanoseconds since 1970-01-01 00:00:00 UTC (Windows
    // keeps it in steps of 100 ns).
    std::int64_t modified_ns = 0;
    // The file system's id of the file on its volume: Linux the inode and the
    // device; Windows the file index and the volume's serial number.
    std::uint64_t file_id = 0;
    std::uint64_t volume = 0;
    // Windows: the fixed file version of the file's version resource,
    // "a.b.c.d"; empty where it has none, and always on Linux.
    std::string version;

    friend bool operator==(const file_identity &, const file_identity &) = default;
};

// Whether the system's file names know no letter case (Windows), so that two
// paths that differ in it name one file.
extern const bool file_names_ignore_case;

// The identity of the file at utf8_path, a link followed. Fails when there is
// no such file or it cannot be read.
result<file_identity> read_file_identity(const std::string &utf8_path);

} // namespace platform
