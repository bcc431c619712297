// Windows: the updater is started with CreateProcess, which takes the wide
// command line, the standard handles, a new console or this process as the
// debugger as the launch needs them.

#include "updater_process.h"

#include "host_path.h"
#include "test_support/win32.h"
#include "test_support/win32_debugger.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <psapi.h>

namespace updater_test {

namespace {

using namespace test_support::win32;

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The write end of a pipe whose read end is closed.
unique_handle pipeWithoutReader()
{
    // TRUE makes both ends inheritable, which the writer needs to reach the updater. The reader is
    // closed at once, before any process can inherit it and keep the pipe alive.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    EXPECT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    CloseHandle(reader);
    return unique_handle(writer);
}

// Owns the handles of a started process. How wait follows it depends on m_debugged: a debugged
// process stops at each debug event until its debugger continues it, so it needs an event loop
// instead of a plain wait.
class WindowsProcess final : public Process {
public:
    WindowsProcess(test_support::win32::Process process, bool debugged)
        : m_process(std::move(process))
        , m_debugged(debugged)
    {
    }

    ~WindowsProcess() override
    {
        if (running()) {
            // TerminateProcess only requests the end; the wait after it makes sure that the
            // process is gone before the destructor returns.
            TerminateProcess(m_process.process.get(), 99);
            WaitForSingleObject(m_process.process.get(), INFINITE);
        }
    }

    qint64 pid() const override { return GetProcessId(m_process.process.get()); }

    // A process handle becomes signaled when the process ends, so a wait of zero milliseconds is a
    // pure query.
    bool running() override { return WaitForSingleObject(m_process.process.get(), 0) == WAIT_TIMEOUT; }

    void wait(std::chrono::seconds timeout, Result &result) override
    {
        const HANDLE process = m_process.process.get();
        // The Windows calls count in milliseconds: the default timeout of 120 seconds becomes
        // 120000.
        const auto milliseconds = static_cast<DWORD>(std::chrono::milliseconds(timeout).count());
        std::optional<DWORD> code;
        if (m_debugged) {
            std::vector<DebugEvent> events;
            code = debugUntilExit(process, events, milliseconds);
            for (const DebugEvent &event : events) {
                // Breakpoints are among the collected events but are no debugger output, so they
                // add no element to debuggerText.
                if (!event.breakpoint) {
                    result.debuggerText.append(event.unicode ? QString::fromStdU16String(event.text)
                                                             : QString::fromLocal8Bit(event.ansi));
                }
            }
        } else {
            // Sampled while it runs: Wine knows the counters of a live process only.
            const ULONGLONG deadline = GetTickCount64() + milliseconds;
            // The wait of 50 ms is also the sampling interval. A process that ends within the
            // first one is never sampled, and peakKilobytes stays 0.
            while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT) {
                PROCESS_MEMORY_COUNTERS counters{};
                counters.cb = sizeof(counters);
                if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
                    // PeakWorkingSetSize is in bytes: 52428800 becomes 51200 kilobytes.
                    result.peakKilobytes =
                        std::max(result.peakKilobytes, static_cast<long>(counters.PeakWorkingSetSize / 1024));
                }
                if (GetTickCount64() > deadline) {
                    break;
                }
            }
            // No more waiting here: the loop has ended either because the process did or because
            // the deadline passed.
            code = waitForExit(process, 0);
        }
        result.ended = code.has_value();
        // Windows exit codes are unsigned, so an access violation, 0xC0000005, arrives as
        // -1073741819. As -1 can also be a real code (0xFFFFFFFF), ended is what tells a timeout.
        result.exitCode = code.has_value() ? static_cast<int>(*code) : -1;
    }

private:
    test_support::win32::Process m_process;
    bool m_debugged;
};

bool isReparsePoint(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit too, so a missing path would pass
    // as a link without the first check.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The Unix path of a Windows path, by Wine's own converter; empty elsewhere.
QString unixPath(const QString &path)
{
    QProcess winepath;
    winepath.start(QStringLiteral("winepath.exe"), {QStringLiteral("-u"), QDir::toNativeSeparators(path)});
    // Where there is no winepath.exe the process never starts, waitForFinished returns false and
    // the path comes back empty. linkOnce relies on that to notice that it is not under Wine.
    if (!winepath.waitForFinished(30'000) || winepath.exitCode() != 0) {
        return {};
    }
    return QString::fromLocal8Bit(winepath.readAllStandardOutput()).trimmed();
}

} // namespace

// Builds the command line, environment block and handles that CreateProcessW needs. With a host,
// the host is the program started and the updater's command line follows as its arguments, so the
// returned process is the host's.
std::unique_ptr<Process> startProcess(const Launch &launch, const ProcessSetup &setup)
{
    const QString updater = windowsPath(setup.program.toUtf8().constData());
    std::vector<std::wstring> commandLine;
    for (const QString &argument : launch.host) {
        commandLine.push_back(argument.toStdWString());
    }
    if (launch.rawArguments.empty()) {
        commandLine.push_back(updater.toStdWString());
        for (const QString &argument : launch.arguments) {
            commandLine.push_back(argument.toStdWString());
        }
    } else {
        for (const std::string &argument : launch.rawArguments) {
            commandLine.push_back(wide(argument));
        }
    }
    // The block is one string in which each setting ends with a null character and a further one
    // ends the list: A=1 and B=2 become "A=1\0B=2\0\0".
    std::wstring environment;
    for (const QString &setting : setup.environment) {
        environment += setting.toStdWString();
        environment += L'\0';
    }
    environment += L'\0';

    // Declared outside the branches so that the handles stay open until CreateProcessW has run.
    // They close on return, which leaves the updater's inherited copies.
    unique_handle input;
    unique_handle output;
    unique_handle error;
    std::optional<StandardHandles> handles;
    // For Streams::none, handles stays empty: STARTF_USESTDHANDLES is not set and nothing is
    // inherited. allClosed differs in that it sets the flag and passes three null handles.
    if (launch.streams != Streams::none) {
        if (launch.streams != Streams::allClosed) {
            input = inheritableFile(L"NUL", false);
            output = launch.streams == Streams::outputReaderGone ? pipeWithoutReader()
                                                                  : inheritableFile(native(setup.outPath), true);
            if (launch.streams != Streams::merged) {
                error = inheritableFile(native(setup.errPath), true);
            }
        }
        // A null handle is none at all, as for a program started without any.
        handles = StandardHandles{input.get(), launch.streams == Streams::outputClosed ? nullptr : output.get(),
                                  launch.streams == Streams::merged ? output.get() : error.get()};
    }
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (!launch.host.isEmpty()) {
        flags |= CREATE_NEW_CONSOLE;
    }
    // Debug events go to the thread that created the process, so wait must be called on the thread
    // that called startProcess.
    if (launch.debugged) {
        flags |= DEBUG_ONLY_THIS_PROCESS;
    }
    const std::wstring workingDirectory = native(setup.workingDirectory);
    // CreateProcessW may write into the command line it is given, so it gets a modifiable string
    // of its own.
    std::wstring line = test_support::win32::commandLine(commandLine);
    // Naming the executable apart from the command line lets rawArguments carry any first argument
    // without changing which program starts.
    const std::wstring program = launch.host.isEmpty() ? updater.toStdWString() : launch.host.front().toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = handles->input;
        startup.hStdOutput = handles->output;
        startup.hStdError = handles->error;
    }
    PROCESS_INFORMATION information{};
    // Handle inheritance has to be on for the standard handles to be usable in the new process.
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, handles ? TRUE : FALSE, flags,
                       environment.data(), workingDirectory.c_str(), &startup, &information)
        == FALSE) {
        ADD_FAILURE() << "cannot start " << QString::fromStdWString(program).toStdString() << ": error "
                      << GetLastError();
        return nullptr;
    }
    test_support::win32::Process process;
    process.process.reset(information.hProcess);
    process.thread.reset(information.hThread);
    return std::make_unique<WindowsProcess>(std::move(process), launch.debugged);
}

namespace {

// A folder gets a junction where the system makes one; under Wine, which
// makes neither junctions nor file links, a Unix symbolic link.
bool linkOnce(const QString &link, const QString &target, bool folder)
{
    if (folder) {
        // mklink is built into cmd.exe and is no program of its own. Its exit code is not used;
        // the reparse point at link shows whether it worked.
        QProcess::execute(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("mklink"),
                                                      QStringLiteral("/J"), QDir::toNativeSeparators(link),
                                                      QDir::toNativeSeparators(target)});
        if (isReparsePoint(link)) {
            return true;
        }
    }
    const QString unixLink = unixPath(link);
    const QString unixTarget = unixPath(target);
    // Outside Wine the attempt ends here, so linkFile returns false there and linkFolder depends
    // on the junction alone.
    if (unixLink.isEmpty() || unixTarget.isEmpty()) {
        return false;
    }
    // /wait holds start.exe until ln has ended; without it the check below could run before the
    // link exists.
    QProcess::execute(QStringLiteral("start.exe"),
                      {QStringLiteral("/wait"), QStringLiteral("/unix"), QStringLiteral("/bin/ln"), QStringLiteral("-s"),
                       unixTarget, unixLink});
    // Wine shows a link to a folder as a reparse point, a link to a file as
    // the file itself.
    return folder ? isReparsePoint(link) : GetFileAttributesW(native(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool linkRetrying(const QString &link, const QString &target, bool folder)
{
    // Wine's helpers fail now and then when many programs start at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // linkOnce judges by what is at link afterwards, so the loop stops at the first attempt
        // that leaves a usable link.
        if (linkOnce(link, target, folder)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool linkFolder(const QString &link, const QString &target)
{
    // true asks for a junction first, with the Unix link as the fallback.
    return linkRetrying(link, target, true);
}

bool linkFile(const QString &link, const QString &target)
{
    // false skips the junction, which can only point to a folder.
    return linkRetrying(link, target, false);
}

} // namespace updater_test
