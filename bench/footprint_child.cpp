// Stands in for the setup program and for the relaunched application in the
// footprint benchmark. It writes a CLOCK_MONOTONIC mark in nanoseconds into
// the folder $FOOTPRINT_MARKS: as the setup ("/SILENT" among its arguments)
// "setup-exit" just before it ends with 0, as the application "app-start"
// first thing in main. Plain C library only, so that little else runs before
// the mark.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void writeMark(const char *name, long long nanoseconds)
{
    const char *const folder = std::getenv("FOOTPRINT_MARKS");
    if (folder == nullptr) {
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", folder, name);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lld\n", nanoseconds);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        static_cast<void>(write(fd, text, static_cast<std::size_t>(length)));
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const long long start = nowNanoseconds();
    bool setup = false;
    for (int i = 1; i < argc; ++i) {
        setup = setup || std::strcmp(argv[i], "/SILENT") == 0;
    }
    if (!setup) {
        writeMark("app-start", start);
        return 0;
    }
    writeMark("setup-exit", nowNanoseconds());
    return 0;
}
