// Linux: the updater is started with fork and execve, so that argument bytes,
// the standard streams and the user id are exactly as the launch needs them.

#include "updater_process.h"

#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace updater_test {

namespace {

using namespace std::chrono_literals;

// The unprivileged user that a root test runs the updater as.
constexpr uid_t nobody = 65534;

// Follows one forked child until it is reaped. m_reaped is the key state: until a wait collects
// the child, its pid cannot be given to another process, so signals go out only while it is false.
class LinuxProcess final : public Process {
public:
    // stalledReader: the read end of a stalled output pipe, or -1.
    LinuxProcess(pid_t pid, int stalledReader, QString outPath)
        : m_pid(pid)
        , m_stalledReader(stalledReader)
        , m_outPath(std::move(outPath))
    {
    }

    ~LinuxProcess() override
    {
        // Killing and then waiting leaves neither a running updater nor a zombie behind when a
        // test drops the object early.
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stalledReader >= 0) {
            ::close(m_stalledReader);
        }
    }

    qint64 pid() const override { return m_pid; }

    bool running() override
    {
        // With WNOHANG, wait4 returns 0 while the child lives and its pid once it has ended,
        // filling status and resource usage in the same call. A child can be collected only once,
        // hence the check of m_reaped first.
        if (!m_reaped && ::wait4(m_pid, &m_status, WNOHANG, &m_usage) == m_pid) {
            m_reaped = true;
        }
        return !m_reaped;
    }

    void wait(std::chrono::seconds timeout, Result &result) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            // On timeout the result keeps its defaults (ended false, exitCode -1), and a stalled
            // pipe is not read back.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &m_status, 0);
                m_reaped = true;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        result.ended = true;
        // Linux gives ru_maxrss in kilobytes already, so nothing is converted.
        result.peakKilobytes = m_usage.ru_maxrss;
        drainStalledOutput();
        // An exit with code 3 gives exitCode 3 and signal 0; a death by SIGSEGV leaves exitCode at
        // -1 and sets signal to 11.
        if (WIFEXITED(m_status)) {
            result.exitCode = WEXITSTATUS(m_status);
        } else if (WIFSIGNALED(m_status)) {
            result.signal = WTERMSIG(m_status);
        }
    }

private:
    // What the pipe holds by now becomes the output read back.
    void drainStalledOutput()
    {
        // Only Streams::outputStalled hands over a read end; in the other modes the updater wrote
        // to its file directly or had no output to keep.
        if (m_stalledReader < 0) {
            return;
        }
        QFile out(m_outPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return;
        }
        std::array<char, 65536> buffer{};
        for (;;) {
            const ssize_t got = ::read(m_stalledReader, buffer.data(), buffer.size());
            // The read end does not block: read gives 0 when no writer is left, and -1 when the
            // pipe is empty but a surviving descendant still holds the write end. Either way the
            // loop ends instead of hanging.
            if (got <= 0) {
                break;
            }
            out.write(buffer.data(), got);
        }
    }

    pid_t m_pid;
    int m_stalledReader;
    QString m_outPath;
    bool m_reaped = false;
    int m_status = 0;
    rusage m_usage{};
};

// Opened before the fork: after it, only async-signal-safe calls.
int openFor(const QString &path, int flags)
{
    // O_CLOEXEC closes these descriptors at execve. The copies made by dup2 do not carry the flag,
    // so the updater keeps just its standard streams.
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
}

} // namespace

// Prepares strings, pointer arrays and descriptors first, then forks; the child only rearranges
// what is there. Returns null after a recorded test failure when fork fails.
std::unique_ptr<Process> startProcess(const Launch &launch, const ProcessSetup &setup)
{
    std::vector<std::string> arguments = launch.rawArguments;
    if (arguments.empty()) {
        arguments.push_back(QFile::encodeName(setup.program).toStdString());
        for (const QString &argument : launch.arguments) {
            arguments.push_back(argument.toStdString());
        }
    }
    std::vector<std::string> environment;
    for (const QString &setting : setup.environment) {
        environment.push_back(setting.toStdString());
    }
    // The arrays point into the strings of arguments and environment, so neither vector may change
    // from here until execve. Both arrays must end with a null pointer.
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &setting : environment) {
        envp.push_back(setting.data());
    }
    envp.push_back(nullptr);
    const QByteArray program = QFile::encodeName(setup.program);
    const QByteArray workingDirectory = QFile::encodeName(setup.workingDirectory);

    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = openFor(setup.outPath, O_WRONLY | O_CREAT | O_TRUNC);
    const int err = launch.streams == Streams::merged ? -1 : openFor(setup.errPath, O_WRONLY | O_CREAT | O_TRUNC);
    std::array<int, 2> pipeEnds{-1, -1};
    if (launch.streams == Streams::outputReaderGone) {
        EXPECT_EQ(::pipe2(pipeEnds.data(), O_CLOEXEC), 0);
        ::close(pipeEnds[0]);
        pipeEnds[0] = -1;
    }
    if (launch.streams == Streams::outputStalled) {
        // The reader stays with this process, which reads only at the end.
        EXPECT_EQ(::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK), 0);
        // pipe2 made both ends non-blocking. The writer's flag is taken off again so that the
        // updater really blocks once the pipe is full, while the reader keeps it for
        // drainStalledOutput.
        const int flags = ::fcntl(pipeEnds[1], F_GETFL);
        ::fcntl(pipeEnds[1], F_SETFL, flags & ~O_NONBLOCK);
    }
    EXPECT_TRUE(null >= 0 && out >= 0 && (err >= 0 || launch.streams == Streams::merged));

    const pid_t pid = ::fork();
    if (pid == 0) {
        switch (launch.streams) {
        case Streams::allClosed:
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            ::close(STDERR_FILENO);
            break;
        // Both streams are copies of one descriptor and share its file offset, so output and error
        // follow each other instead of overwriting.
        case Streams::merged:
            ::dup2(null, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            break;
        default:
            ::dup2(null, STDIN_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (launch.streams == Streams::outputClosed) {
                ::close(STDOUT_FILENO);
            } else {
                ::dup2(pipeEnds[1] >= 0 ? pipeEnds[1] : out, STDOUT_FILENO);
            }
            break;
        }
        // As a program started from a shell: default actions, nothing blocked.
        ::signal(SIGPIPE, SIG_DFL);
        // A blocked signal mask and an ignored SIGPIPE would both survive execve, so they are
        // reset before it.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.umask >= 0) {
            ::umask(static_cast<mode_t>(launch.umask));
        }
        // Codes 125, 126 and 127 reach the test as the exit code and tell a failed folder change,
        // user change or execve apart. _exit skips the test process's exit handlers and buffers,
        // which the child has copied.
        if (::chdir(workingDirectory.constData()) != 0) {
            ::_exit(125);
        }
        // The order matters: dropping groups and setting the group id need root, which setuid
        // gives up. When this process is not root, the request is ignored and the updater runs as
        // the current user.
        if (launch.unprivileged && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(126);
        }
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The child has its own copies. Keeping the pipe's write end open here would mean the reader
    // never sees its end.
    for (const int fd : {null, out, err, pipeEnds[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << setup.program.toStdString();
        if (pipeEnds[0] >= 0) {
            ::close(pipeEnds[0]);
        }
        return nullptr;
    }
    // The read end now belongs to the LinuxProcess, which closes it in its destructor.
    return std::make_unique<LinuxProcess>(pid, pipeEnds[0], setup.outPath);
}

bool linkFolder(const QString &link, const QString &target)
{
    // symlink takes the target first and the link second, the reverse of this function's
    // parameters. An existing entry at link makes it fail.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool linkFile(const QString &link, const QString &target)
{
    // A symbolic link on Linux does not record whether its target is a file or a folder.
    return linkFolder(link, target);
}

} // namespace updater_test
