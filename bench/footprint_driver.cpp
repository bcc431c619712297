// Footprint and latency of the updater, side by side with the floor of a bare
// framework program, medians over repeated runs:
//   - start-up: from just before the process is spawned to the arrival of the
//     updater's "updater app starting" line on its standard output, against
//     the arrival of the bare program's line after its application object;
//     once with a logs folder as a user's machine holds it (300 young log
//     files and a few old ones that the updater's clean-up removes, put back
//     as they were before every run) and once with an empty logs folder;
//   - a refused run (no --setup) from its spawn to its exit, record written,
//     against the bare program's whole run;
//   - peak resident memory (getrusage through wait4) of a whole update run,
//     against that of the bare program;
//   - floors: the bare program with one step each that the updater's start
//     cannot leave out (the log locale, the account's record, the times of
//     the full logs folder's files; see bare_qt.cpp), against the bare one;
//   - reaction: from the setup's exit mark to the relaunched application's
//     start mark (CLOCK_MONOTONIC, written by footprint_child), next to the
//     floor of this machine: posix_spawn of the same child to its start mark.
//   - with the resident_dump library, the resident kilobytes of every mapping
//     at the exit of one more update run and of one more bare run, side by
//     side: which library's code the difference is.
// Start-up runs of the two programs alternate, so that a change of load on the
// machine hits both. Prints a Markdown table; with a summary file, also appends
// one "<figure> <ratio>" line per figure to it.
//
// Usage: footprint_driver <updater> <bare program> <child> [start-up runs] [update runs] [summary file]
//                         [resident_dump library]

#include "run_stats.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

long long nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Sample {
    double milliseconds = 0;
    long peakKilobytes = 0;
};

using bench::Stats;
using bench::statsOf;

class Runner {
public:
    explicit Runner(fs::path base)
        : m_base(std::move(base))
        , m_fullLogs(m_base / "full" / "corventa" / "logs")
        , m_emptyLogs(m_base / "empty" / "corventa" / "logs")
        , m_marks(m_base / "marks")
    {
        fs::create_directories(m_fullLogs);
        fs::create_directories(m_emptyLogs);
        fs::create_directories(m_marks);
        fs::create_directories(m_base / "home");
        for (char **variable = environ; *variable != nullptr; ++variable) {
            const std::string setting = *variable;
            if (!setting.starts_with("XDG_DATA_HOME=") && !setting.starts_with("HOME=")
                && !setting.starts_with("FOOTPRINT_MARKS=")) {
                m_environment.push_back(setting);
            }
        }
        // The data folder goes last: it is the one setting that differs.
        m_environment.push_back("HOME=" + (m_base / "home").string());
        m_environment.push_back("FOOTPRINT_MARKS=" + m_marks.string());
        m_environment.emplace_back();
        // The young files were written long before a run; only what a run
        // changes is put back before the next one.
        const time_t now = time(nullptr);
        for (int i = 0; i < youngFiles; ++i) {
            writeLog(logName(i % 3 == 0 ? "setup" : "updater-production", i), now - (static_cast<time_t>(i) * 7919 % (89 * day)));
        }    }

    // Spawns the program with its standard output on a pipe and returns the
    // time until a line holding marker arrives; with stopAfterMarker the
    // process is then killed, otherwise it is waited for. The peak memory is
    // that of the whole process life.
    Sample timeToLine(const std::vector<std::string> &arguments, const std::string &marker, bool stopAfterMarker,
                      bool populated)
    {
        prepareLogs(populated);
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        const long long start = nowNanoseconds();
        const pid_t pid = spawn(arguments, &actions, populated);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);

        std::string seen;
        long long arrived = 0;
        char buffer[4096];
        while (arrived == 0) {
            const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            seen.append(buffer, static_cast<std::size_t>(n));
            if (seen.find(marker) != std::string::npos) {
                arrived = nowNanoseconds();
            }
        }
        if (arrived == 0) {
            throw std::runtime_error("no line with \"" + marker + "\" from " + arguments.front());
        }
        if (stopAfterMarker) {
            kill(pid, SIGKILL);
        }
        // Drained, so that a program that keeps writing never blocks.
        while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        close(pipeEnds[0]);
        const long peak = reap(pid);
        return {static_cast<double>(arrived - start) / 1e6, peak};
    }

    // The time from spawning the program to its exit, its output discarded.
    double timeToExit(const std::vector<std::string> &arguments, bool populated)
    {
        prepareLogs(populated);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const long long start = nowNanoseconds();
        const pid_t pid = spawn(arguments, &actions, populated);
        posix_spawn_file_actions_destroy(&actions);
        reap(pid);
        return static_cast<double>(nowNanoseconds() - start) / 1e6;
    }

    // A whole update run; returns its peak memory and the reaction time from
    // the setup's exit to the relaunched application's start.
    Sample updateRun(const std::string &updater, const std::string &child)
    {
        prepareLogs(true);
        fs::remove(m_marks / "setup-exit");
        fs::remove(m_marks / "app-start");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const pid_t pid = spawn({updater, "--setup=" + child, "--launchid=footprint", "--", child, "--from-updater",
                                 "--token=not-for-the-log"},
                                &actions, true);
        posix_spawn_file_actions_destroy(&actions);
        const long peak = reap(pid);

        const auto exitMark = readMark("setup-exit");
        std::optional<long long> startMark;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(startMark = readMark("app-start")) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!exitMark || !startMark) {
            throw std::runtime_error("an update run left no marks");
        }
        return {static_cast<double>(*startMark - *exitMark) / 1e6, peak};
    }

    // Later runs load the library, which writes their mappings into the marks
    // folder at their exit.
    void preload(const std::string &library)
    {
        m_extraEnvironment = {"LD_PRELOAD=" + library, "FOOTPRINT_SMAPS_DIR=" + m_marks.string()};
    }

    // Resident kilobytes by mapping (the file's name, or the kernel's name
    // such as "[heap]", "[anonymous]" for the rest) of the last process
    // spawned, as it wrote them at its exit.
    std::map<std::string, long> residentOfLast() const
    {
        std::ifstream in(m_marks / std::to_string(m_lastPid));
        if (!in) {
            throw std::runtime_error("no mappings of process " + std::to_string(m_lastPid));
        }
        std::map<std::string, long> resident;
        std::string name;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Rss:")) {
                resident[name] += std::atol(line.c_str() + 4);
                continue;
            }
            // A mapping's line: range, permissions, offset, device, inode, path.
            const std::size_t dash = line.find('-');
            if (line.empty() || dash == std::string::npos || line.find_first_not_of("0123456789abcdef") != dash) {
                continue;
            }
            std::size_t field = 0;
            std::size_t at = 0;
            while (field < 5 && (at = line.find(' ', at)) != std::string::npos) {
                at = line.find_first_not_of(' ', at);
                ++field;
            }
            const std::string path = at == std::string::npos ? std::string() : line.substr(at);
            name = path.empty() ? "[anonymous]" : path.substr(path.rfind('/') + 1);
        }
        return resident;
    }

    // The floor of any relaunch on this machine: from just before spawning
    // the child (as the application) to its start mark.
    double processStartFloor(const std::string &child)
    {
        fs::remove(m_marks / "app-start");
        const long long start = nowNanoseconds();
        reap(spawn({child, "--floor"}, nullptr, false));
        const auto startMark = readMark("app-start");
        if (!startMark) {
            throw std::runtime_error("the child left no start mark");
        }
        return static_cast<double>(*startMark - start) / 1e6;
    }

    const fs::path &fullLogs() const { return m_fullLogs; }

private:
    pid_t spawn(const std::vector<std::string> &arguments, const posix_spawn_file_actions_t *actions, bool populated)
    {
        m_environment.back() = "XDG_DATA_HOME=" + (m_base / (populated ? "full" : "empty")).string();
        std::vector<char *> argv;
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &setting : m_environment) {
            envp.push_back(setting.data());
        }
        for (std::string &setting : m_extraEnvironment) {
            envp.push_back(setting.data());
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv.front(), actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start " + arguments.front());
        }
        m_lastPid = pid;
        return pid;
    }

    static long reap(pid_t pid)
    {
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                throw std::runtime_error("wait4");
            }
        }
        return usage.ru_maxrss;
    }

    std::optional<long long> readMark(const char *name) const
    {
        std::ifstream in(m_marks / name);
        long long value = 0;
        if (in >> value) {
            return value;
        }
        return std::nullopt;
    }

    // Every run finds the same logs folder: empty, or as a machine in use
    // holds it, with the files that the updater removed or added put back.
    void prepareLogs(bool populated) const
    {
        const fs::path &logs = populated ? m_fullLogs : m_emptyLogs;
        for (const auto &file : fs::directory_iterator(logs)) {
            if (!populated || file.path().filename().string().find(youngMark) == std::string::npos) {
                fs::remove_all(file.path());
            }
        }
        if (!populated) {
            return;
        }
        const time_t now = time(nullptr);
        for (int i = 0; i < oldFiles; ++i) {
            writeLog(logName("updater-production", youngFiles + i), now - (120 + 60 * static_cast<time_t>(i)) * day);
        }
    }

    // Young files carry a mark in their name; old ones and the updater's own do not.
    static std::string logName(const char *prefix, int number)
    {
        char name[96];
        std::snprintf(name, sizeof name, "%s-%08d-%04d-%s%08d.log", prefix, 20260000 + number % 1231, number % 2400,
                      number < youngFiles ? youngMark : "footprintold", number);
        return name;
    }

    void writeLog(const std::string &name, time_t modified) const
    {
        const fs::path path = m_fullLogs / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot make " + path.string());
        }
        static constexpr char line[] = "INFO[2026-01-01 10:15:00.000] updater app starting\n";
        const bool written = ::write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        const bool stamped = futimens(fd, times) == 0;
        ::close(fd);
        if (!written || !stamped) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }

    static constexpr time_t day = 24 * 60 * 60;
    static constexpr const char *youngMark = "footprintyoung";
    static constexpr int youngFiles = 300;
    static constexpr int oldFiles = 5;

    fs::path m_base;
    fs::path m_fullLogs;
    fs::path m_emptyLogs;
    fs::path m_marks;
    std::vector<std::string> m_environment;
    std::vector<std::string> m_extraEnvironment;
    pid_t m_lastPid = 0;
};

void row(const char *what, const Stats &updater, const Stats &bare, const char *goal)
{
    std::printf("| %s | %.2f (%.2f–%.2f) | %.2f (%.2f–%.2f) | %.2f | %s |\n", what, updater.median, updater.low,
                updater.high, bare.median, bare.low, bare.high, updater.median / bare.median, goal);
}

// The mappings that differ by a page or more, the largest difference first.
void residentTable(const std::map<std::string, long> &updater, const std::map<std::string, long> &bare,
                   const std::string &dump)
{
    std::map<std::string, long> names = updater;
    names.insert(bare.begin(), bare.end());
    struct Row {
        long difference;
        std::string name;
        long updater;
        long bare;
    };
    std::vector<Row> rows;
    long updaterTotal = 0;
    long bareTotal = 0;
    for (const auto &[name, unused] : names) {
        static_cast<void>(unused);
        const long u = updater.contains(name) ? updater.at(name) : 0;
        const long b = bare.contains(name) ? bare.at(name) : 0;
        updaterTotal += u;
        bareTotal += b;
        if (u != b && name != dump) {
            rows.push_back({u - b, name, u, b});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row &x, const Row &y) { return x.difference > y.difference; });
    std::printf("\n| mapping, resident KiB at exit | update run | bare program | difference |\n|---|---|---|---|\n");
    for (const Row &row : rows) {
        std::printf("| %s | %ld | %ld | %+ld |\n", row.name.c_str(), row.updater, row.bare, row.difference);
    }
    std::printf("| all | %ld | %ld | %+ld |\n", updaterTotal, bareTotal, updaterTotal - bareTotal);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <updater> <bare program> <child> [start-up runs] [update runs] [summary file]"
                     " [resident_dump library]\n",
                     argv[0]);
        return 2;
    }
    const std::string updater = fs::absolute(argv[1]).string();
    const std::string bare = fs::absolute(argv[2]).string();
    const std::string child = fs::absolute(argv[3]).string();
    const int startupRuns = argc > 4 ? std::atoi(argv[4]) : 41;
    const int updateRuns = argc > 5 ? std::atoi(argv[5]) : 11;
    const char *const summaryPath = argc > 6 && argv[6][0] != '\0' ? argv[6] : nullptr;
    const std::string residentDump = argc > 7 ? fs::absolute(argv[7]).string() : std::string();

    char pattern[] = "/tmp/corventa-footprint.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = pattern;
    try {
        Runner runner(base);
        const std::vector<std::string> startArguments = {updater, "--setup=" + child, "--launchid=footprint", "--",
                                                         child, "--from-updater", "--token=not-for-the-log"};
        const std::string starting = "updater app starting";
        const std::string constructed = "application object constructed";
        // A warm-up of each, so that the first runs do not pay for cold caches.
        runner.timeToLine(startArguments, starting, true, true);
        runner.timeToLine({bare}, constructed, false, false);

        // The updater with a full and with an empty logs folder and the bare
        // program between them, so that a change of load hits all three.
        std::vector<double> updaterStart;
        std::vector<double> updaterStartEmpty;
        std::vector<double> bareStart;
        std::vector<double> bareMemory;
        // A run without --setup is refused: it ends after its record is written.
        const std::vector<std::string> refusedArguments = {updater, "--launchid=footprint", "--", child};
        std::vector<double> refusedRun;
        std::vector<double> bareRun;
        // The bare program with one step each that the updater's start cannot
        // leave out: what that step alone costs on this machine.
        const std::vector<std::pair<const char *, std::vector<std::string>>> steps = {
            {"the log locale", {bare, "--log-locale"}},
            {"the account's record", {bare, "--account"}},
            {"the times of 300 log files", {bare, "--read-times", runner.fullLogs().string()}},
        };
        std::vector<std::vector<double>> stepStart(steps.size());
        for (int i = 0; i < startupRuns; ++i) {
            updaterStart.push_back(runner.timeToLine(startArguments, starting, true, true).milliseconds);
            const Sample b = runner.timeToLine({bare}, constructed, false, true);
            bareStart.push_back(b.milliseconds);
            bareMemory.push_back(static_cast<double>(b.peakKilobytes) / 1024);
            updaterStartEmpty.push_back(runner.timeToLine(startArguments, starting, true, false).milliseconds);
            bareStart.push_back(runner.timeToLine({bare}, constructed, false, false).milliseconds);
            refusedRun.push_back(runner.timeToExit(refusedArguments, true));
            bareRun.push_back(runner.timeToExit({bare}, true));
            for (std::size_t s = 0; s < steps.size(); ++s) {
                stepStart[s].push_back(runner.timeToLine(steps[s].second, constructed, false, true).milliseconds);
            }
        }

        std::vector<double> updaterMemory;
        std::vector<double> reaction;
        std::vector<double> floor;
        for (int i = 0; i < updateRuns; ++i) {
            const Sample s = runner.updateRun(updater, child);
            reaction.push_back(s.milliseconds);
            updaterMemory.push_back(static_cast<double>(s.peakKilobytes) / 1024);
            for (int j = 0; j < 3; ++j) {
                floor.push_back(runner.processStartFloor(child));
            }
        }

        const Stats bareStartStats = statsOf(bareStart);
        const Stats startFull = statsOf(updaterStart);
        const Stats startEmpty = statsOf(updaterStartEmpty);
        const Stats memory = statsOf(updaterMemory);
        const Stats bareMemoryStats = statsOf(bareMemory);
        std::printf("| measure | updater: median (min–max) | bare program: median (min–max) | ratio | goal |\n");
        std::printf("|---|---|---|---|---|\n");
        row("start-up to the first entry, 300 young log files, ms", startFull, bareStartStats, "≤ 1.15");
        row("start-up to the first entry, empty logs folder, ms", startEmpty, bareStartStats, "≤ 1.15");
        const Stats refused = statsOf(refusedRun);
        const Stats bareRunStats = statsOf(bareRun);
        row("refused run (no --setup) to its exit, 300 young log files, ms", refused, bareRunStats, "");
        row("peak resident memory, MiB", memory, bareMemoryStats, "≤ 1.2");
        const Stats r = statsOf(reaction);
        const Stats f = statsOf(floor);
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const std::string what = std::string("floor: bare program with ") + steps[s].first + ", ms";
            row(what.c_str(), statsOf(stepStart[s]), bareStartStats, "");
        }
        std::printf("| setup exit to relaunched start, ms | %.2f (%.2f–%.2f) | | | < 5 ms |\n", r.median, r.low, r.high);
        std::printf("| floor: spawn to start of the same child, ms | %.2f (%.2f–%.2f) | | | |\n", f.median, f.low, f.high);
        std::printf("\n%d start-up runs of the updater in each case and %d of the bare program, %d update runs.\n",
                    startupRuns, 2 * startupRuns, updateRuns);
        if (summaryPath != nullptr) {
            std::ofstream summary(summaryPath, std::ios::app);
            summary << "startup_full " << startFull.median / bareStartStats.median << "\n"
                    << "startup_empty " << startEmpty.median / bareStartStats.median << "\n"
                    << "refused_run " << refused.median / bareRunStats.median << "\n"
                    << "peak_rss " << memory.median / bareMemoryStats.median << "\n"
                    << "reaction_ms " << r.median << "\n"
                    << "floor_locale " << statsOf(stepStart[0]).median / bareStartStats.median << "\n"
                    << "floor_account " << statsOf(stepStart[1]).median / bareStartStats.median << "\n"
                    << "floor_times " << statsOf(stepStart[2]).median / bareStartStats.median << "\n";
        }
        if (!residentDump.empty()) {
            // After the measured runs, so that the library changes none of them.
            runner.preload(residentDump);
            runner.updateRun(updater, child);
            const std::map<std::string, long> updaterResident = runner.residentOfLast();
            runner.timeToLine({bare}, constructed, false, true);
            residentTable(updaterResident, runner.residentOfLast(), fs::path(residentDump).filename().string());
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "footprint: %s\n", error.what());
        fs::remove_all(base);
        return 1;
    }
    fs::remove_all(base);
    return 0;
}
