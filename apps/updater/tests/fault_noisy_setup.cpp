// A setup program that floods its standard output and error before it ends
// with exit code 0: FAULT_NOISY_MEGABYTES megabytes to each (default 8). It
// leaves "<argv[0]>.done" behind once it has written everything.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool writeAll(int fd, const std::string &block, long count)
{
    for (long i = 0; i < count; ++i) {
        std::size_t written = 0;
        while (written < block.size()) {
            const ssize_t n = ::write(fd, block.data() + written, block.size() - written);
            if (n < 0) {
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
    }
    return true;
}

} // namespace

int main(int /*argc*/, char **argv)
{
    const char *const setting = std::getenv("FAULT_NOISY_MEGABYTES");
    const long megabytes = setting != nullptr ? std::atol(setting) : 8;
    std::string block(1024 * 1024, 'o');
    block.back() = '\n';
    // Alternating, so that neither channel can be drained first and the other ignored.
    for (long i = 0; i < megabytes; ++i) {
        if (!writeAll(STDOUT_FILENO, block, 1) || !writeAll(STDERR_FILENO, block, 1)) {
            return 2;
        }
    }
    std::ofstream(std::string(argv[0]) + ".done") << megabytes << '\n';
    return 0;
}
