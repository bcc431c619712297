// Footprint and latency of the updater, side by side with the floor of a bare
// framework program, medians over repeated runs:
//   - start-up: from just before the process is spawned to the arrival of the
//     updater's "updater app starting" line on its standard output, against
//     the arrival of the bare program's line after its application object;
//   - peak resident memory (getrusage through wait4) of a whole update run,
//     against that of the bare program;
//   - reaction: from the setup's exit mark to the relaunched application's
//     start mark (CLOCK_MONOTONIC, written by footprint_child), next to the
//     floor of this machine: posix_spawn of the same child to its start mark.
// Start-up runs of the two programs alternate, so that a change of load on the
// machine hits both. Prints a Markdown table.
//
// Usage: footprint_driver <updater> <bare program> <child> [start-up runs] [update runs]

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
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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

struct Stats {
    double median;
    double low;
    double high;
};

Stats statsOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

class Runner {
public:
    explicit Runner(fs::path base)
        : m_base(std::move(base))
        , m_logs(m_base / "data" / "corventa" / "logs")
        , m_marks(m_base / "marks")
    {
        fs::create_directories(m_logs);
        fs::create_directories(m_marks);
        fs::create_directories(m_base / "home");
        for (char **variable = environ; *variable != nullptr; ++variable) {
            const std::string setting = *variable;
            if (!setting.starts_with("XDG_DATA_HOME=") && !setting.starts_with("HOME=")
                && !setting.starts_with("FOOTPRINT_MARKS=")) {
                m_environment.push_back(setting);
            }
        }
        m_environment.push_back("XDG_DATA_HOME=" + (m_base / "data").string());
        m_environment.push_back("HOME=" + (m_base / "home").string());
        m_environment.push_back("FOOTPRINT_MARKS=" + m_marks.string());
    }

    // Spawns the program with its standard output on a pipe and returns the
    // time until a line holding marker arrives; with stopAfterMarker the
    // process is then killed, otherwise it is waited for. The peak memory is
    // that of the whole process life.
    Sample timeToLine(const std::vector<std::string> &arguments, const std::string &marker, bool stopAfterMarker)
    {
        clearLogs();
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        const long long start = nowNanoseconds();
        const pid_t pid = spawn(arguments, &actions);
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

    // A whole update run; returns its peak memory and the reaction time from
    // the setup's exit to the relaunched application's start.
    Sample updateRun(const std::string &updater, const std::string &child)
    {
        clearLogs();
        fs::remove(m_marks / "setup-exit");
        fs::remove(m_marks / "app-start");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const pid_t pid = spawn({updater, "--setup=" + child, "--launchid=footprint", "--", child, "--from-updater",
                                 "--token=not-for-the-log"},
                                &actions);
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

    // The floor of any relaunch on this machine: from just before spawning
    // the child (as the application) to its start mark.
    double processStartFloor(const std::string &child)
    {
        fs::remove(m_marks / "app-start");
        const long long start = nowNanoseconds();
        reap(spawn({child, "--floor"}, nullptr));
        const auto startMark = readMark("app-start");
        if (!startMark) {
            throw std::runtime_error("the child left no start mark");
        }
        return static_cast<double>(*startMark - start) / 1e6;
    }

private:
    pid_t spawn(const std::vector<std::string> &arguments, const posix_spawn_file_actions_t *actions)
    {
        std::vector<char *> argv;
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &setting : m_environment) {
            envp.push_back(setting.data());
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv.front(), actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start " + arguments.front());
        }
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

    // Every run finds the same, empty logs folder.
    void clearLogs() const
    {
        for (const auto &file : fs::directory_iterator(m_logs)) {
            fs::remove_all(file.path());
        }
    }

    fs::path m_base;
    fs::path m_logs;
    fs::path m_marks;
    std::vector<std::string> m_environment;
};

void row(const char *what, const Stats &updater, const Stats &bare, const char *goal)
{
    std::printf("| %s | %.2f (%.2f–%.2f) | %.2f (%.2f–%.2f) | %.2f | %s |\n", what, updater.median, updater.low,
                updater.high, bare.median, bare.low, bare.high, updater.median / bare.median, goal);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <updater> <bare program> <child> [start-up runs] [update runs]\n", argv[0]);
        return 2;
    }
    const std::string updater = fs::absolute(argv[1]).string();
    const std::string bare = fs::absolute(argv[2]).string();
    const std::string child = fs::absolute(argv[3]).string();
    const int startupRuns = argc > 4 ? std::atoi(argv[4]) : 41;
    const int updateRuns = argc > 5 ? std::atoi(argv[5]) : 11;

    char pattern[] = "/tmp/corventa-footprint.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = pattern;
    try {
        Runner runner(base);
        // A warm-up of each, so that the first runs do not pay for cold caches.
        runner.timeToLine({updater, "--setup=" + child, "--", child}, "updater app starting", true);
        runner.timeToLine({bare}, "application object constructed", false);

        std::vector<double> updaterStart;
        std::vector<double> bareStart;
        std::vector<double> bareMemory;
        for (int i = 0; i < startupRuns; ++i) {
            updaterStart.push_back(runner
                                       .timeToLine({updater, "--setup=" + child, "--launchid=footprint", "--", child,
                                                    "--from-updater", "--token=not-for-the-log"},
                                                   "updater app starting", true)
                                       .milliseconds);
            const Sample b = runner.timeToLine({bare}, "application object constructed", false);
            bareStart.push_back(b.milliseconds);
            bareMemory.push_back(static_cast<double>(b.peakKilobytes) / 1024);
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

        std::printf("| measure | updater: median (min–max) | bare program: median (min–max) | ratio | goal |\n");
        std::printf("|---|---|---|---|---|\n");
        row("start-up to the first entry, ms", statsOf(updaterStart), statsOf(bareStart), "≤ 1.2");
        row("peak resident memory, MiB", statsOf(updaterMemory), statsOf(bareMemory), "≤ 1.2");
        const Stats r = statsOf(reaction);
        const Stats f = statsOf(floor);
        std::printf("| setup exit to relaunched start, ms | %.2f (%.2f–%.2f) | | | < 5 ms |\n", r.median, r.low, r.high);
        std::printf("| floor: spawn to start of the same child, ms | %.2f (%.2f–%.2f) | | | |\n", f.median, f.low, f.high);
        std::printf("\n%d start-up runs of each program, %d update runs.\n", startupRuns, updateRuns);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "footprint: %s\n", error.what());
        fs::remove_all(base);
        return 1;
    }
    fs::remove_all(base);
    return 0;
}
