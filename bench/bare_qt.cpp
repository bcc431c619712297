// The floor for the updater's start-up and memory: a program that only
// constructs the framework's application object, says so on standard output
// and exits. With one argument it first does one step that the updater's start
// cannot leave out, where the updater does it, so that the step's own cost
// shows against the bare program:
//   --log-locale          the process-wide stream locale that writes booleans
//                         as "yes" and "no", before the application object;
//   --account             the account's record from the password database,
//                         before the application object;
//   --read-times <folder> the last modification time of every "*.log" file
//                         of the folder, one fstatat(2) each, after it.

#include <QCoreApplication>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <locale>
#include <string>
#include <string_view>

namespace {

struct YesNo : std::numpunct<char> {
    std::string do_truename() const override { return "yes"; }
    std::string do_falsename() const override { return "no"; }
};

// How many of the folder's "*.log" files have a time; -1 when it cannot be read.
long readLogTimes(const char *folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *const listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (listing == nullptr) {
        return -1;
    }
    long timed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        struct stat status {};
        if (name.size() > 4 && name.ends_with(".log") && ::fstatat(fd, entry->d_name, &status, 0) == 0) {
            ++timed;
        }
    }
    ::closedir(listing);
    return timed;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string_view step = argc > 1 ? argv[1] : "";
    if (step == "--log-locale") {
        // The locale takes ownership of the facet.
        std::locale::global(std::locale(std::locale::classic(), new YesNo));
    } else if (step == "--account" && ::getpwuid(::getuid()) == nullptr) {
        std::fputs("no account record\n", stderr);
    }
    const QCoreApplication app(argc, argv);
    if (step == "--read-times" && (argc < 3 || readLogTimes(argv[2]) < 0)) {
        std::fputs("cannot read the folder\n", stderr);
        return 1;
    }
    std::fputs("application object constructed\n", stdout);
    std::fflush(stdout);
    return 0;
}
