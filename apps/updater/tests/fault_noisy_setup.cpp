// A setup program that floods its standard output and error before it ends
// with exit code 0: FAULT_NOISY_MEGABYTES megabytes to each (default 8). It
// leaves "<argv[0]>.done" behind once it has written everything.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool writeAll(std::FILE *stream, const std::string &block)
{
    return std::fwrite(block.data(), 1, block.size(), stream) == block.size() && std::fflush(stream) == 0;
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
        if (!writeAll(stdout, block) || !writeAll(stderr, block)) {
            return 2;
        }
    }
    std::ofstream(std::string(argv[0]) + ".done", std::ios::binary) << megabytes << '\n';
    return 0;
}
