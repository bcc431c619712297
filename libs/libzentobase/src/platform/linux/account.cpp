#include "platform/account.h"

#include "platform/result.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace platform {

result<std::string> account_home_folder()
{
    // The entry's strings live in the buffer, which may have to grow.
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != 0) {
            return failure{static_cast<error_number>(error)};
        }
        // No entry for the user, or one without a home folder.
        if (found == nullptr || found->pw_dir == nullptr) {
            return failure{ENOENT};
        }
        return std::string(found->pw_dir);
    }
}

} // namespace platform
