// Linux: the updater is started with fork and execve, so that argument bytes,
// the standard streams and the user id are exactly as the case needs them.

#include "fault_updater.h"

#include <QFile>

#include <grp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

// Runs the updater once as a child process and reports how it ended, its peak memory and what it
// printed. Faults::run prepares the environment, the argument arrays and the output files before
// the fork, so the child only has to rewire descriptors, give up root if asked, and exec. The
// parent polls until the child exits or 90 seconds pass, and reads the output files only after it
// has been reaped.
extern char **environ;

namespace fault {

using namespace std::chrono_literals;

bool linkFolder(const QString &link, const QString &target)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

Result Faults::run(Launch launch) const
{
    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string_view setting = *variable;
        if (!setting.starts_with("XDG_DATA_HOME=") && !setting.starts_with("HOME=")) {
            environment.emplace_back(setting);
        }
    }
    environment.push_back("XDG_DATA_HOME=" + dataHome.toStdString());
    environment.push_back("HOME=" + home.toStdString());
    environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());

    std::vector<char *> argv;
    for (std::string &argument : launch.arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Pointers are taken only once the environment is complete: a later push_back could move the
    // strings and leave envp dangling.
    std::vector<char *> envp;
    for (std::string &setting : environment) {
        envp.push_back(setting.data());
    }
    envp.push_back(nullptr);

    const QString outPath = dir + QStringLiteral("/stdout");
    const QString errPath = dir + QStringLiteral("/stderr");
    // Close-on-exec removes these descriptors from the updater, while the dup2 copies on 0 to 2
    // lack the flag and survive.
    const int out = ::open(outPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(out >= 0 && err >= 0 && null >= 0);

    // The unprivileged user that a root test runs the updater as.
    constexpr uid_t nobody = 65534;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (launch.closeStandardStreams) {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            ::close(STDERR_FILENO);
        } else {
            ::dup2(null, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
        }
        // Groups and gid go first, because after setuid the process no longer has the right to
        // change them. A failure shows up as exit code 126, a failed exec as 127.
        if (launch.unprivileged && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(126);
        }
        ::execve(launch.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(null);

    Result result;
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    int waitStatus = 0;
    while (pid > 0) {
        rusage usage{};
        // wait4 returns 0 while the child runs, and on exit gives the usage of this child alone,
        // with ru_maxrss in kilobytes on Linux.
        const pid_t done = ::wait4(pid, &waitStatus, WNOHANG, &usage);
        if (done == pid) {
            result.ended = true;
            result.peakKilobytes = usage.ru_maxrss;
            break;
        }
        // After a timeout the child is killed and reaped, but ended stays false.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &waitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(waitStatus)) {
        result.exitCode = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.signal = WTERMSIG(waitStatus);
    }
    result.readOutputs(outPath, errPath);
    return result;
}

} // namespace fault
