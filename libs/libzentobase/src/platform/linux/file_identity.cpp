/*
 * Takes size, modification time, inode and device from a single stat call, so that all four
 * describe the same file.
 */
#include "platform/file_identity.h"

#include "platform/linux/system.h"
#include "platform/result.h"

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace platform {

const bool file_names_ignore_case = false;

result<file_identity> read_file_identity(const std::string &utf8_path)
{
    struct stat status {};
    // A symbolic link is followed: its target is identified.
    if (::stat(utf8_path.c_str(), &status) != 0) {
        return last_error();
    }
    file_identity identity;
    identity.size = static_cast<std::uint64_t>(status.st_size);
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    identity.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000
                           + static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    identity.file_id = static_cast<std::uint64_t>(status.st_ino);
    // Inode numbers are unique only within one device.
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    return identity;
}

} // namespace platform
