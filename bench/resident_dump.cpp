// Loaded with LD_PRELOAD by the footprint benchmark: at the program's exit,
// after its own static objects are gone, copies /proc/self/smaps (the
// resident kilobytes of every mapping) to $FOOTPRINT_SMAPS_DIR/<pid>. Plain C
// library only, so that it adds no mapping of its own beyond this file.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((destructor)) void dumpMappings()
{
    const char *const folder = std::getenv("FOOTPRINT_SMAPS_DIR");
    if (folder == nullptr) {
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%d", folder, static_cast<int>(getpid()));
    const int in = open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buffer[65536];
    ssize_t n = 0;
    while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, static_cast<std::size_t>(n)) != n) {
            break;
        }
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        close(out);
    }
}

} // namespace
