// Stands in for the setup program and for the relaunched application. It records
// how it was started to "<argv[0]>.record" and then does what the environment
// variable UPDATER_TEST_CHILD_<file name of argv[0]> says: "exit:<code>" (the
// default is exit:0) or "crash" (killed by a signal).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The signal masks of /proc/self/status: blocked, ignored and caught signals.
void recordSignalMasks(std::ostream &out)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:") || line.starts_with("SigCgt:")) {
            const auto colon = line.find(':');
            const auto value = line.find_first_not_of(" \t", colon + 1);
            out << line.substr(0, colon) << '=' << line.substr(value) << '\n';
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string self = argv[0];
    std::ostringstream record;
    for (int i = 1; i < argc; ++i) {
        record << "arg=" << argv[i] << '\n';
    }
    recordSignalMasks(record);
    record << "ppid=" << getppid() << '\n';

    // Written aside and renamed, so that a reader never sees half a record.
    const std::string partial = self + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << record.str();
    }
    std::rename(partial.c_str(), (self + ".record").c_str());

    const std::string role = std::filesystem::path(self).filename().string();
    const char *const action = std::getenv(("UPDATER_TEST_CHILD_" + role).c_str());
    const std::string what = action != nullptr ? action : "exit:0";
    if (what == "crash") {
        std::raise(SIGKILL);
    }
    if (what.starts_with("exit:")) {
        return std::stoi(what.substr(5));
    }
    return 125;
}
