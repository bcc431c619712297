// Windows: the updater is started by the framework, which builds the wide
// command line from the arguments (UTF-8 here).

#include "fault_updater.h"

#include "test_support/data_home.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

#include <algorithm>
#include <chrono>

#include <windows.h>

#include <psapi.h>

namespace fault {

namespace {

// Starts the updater through QProcess, samples its memory while it runs, and makes folder links on
// both Windows and Wine. linkFolder first tries a junction and then falls back to a Unix symlink,
// using paths converted by unixPath. After each attempt this check of the path's own attributes
// decides success, not the exit code of the command.
bool isReparsePoint(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The Unix path of a Windows path, by Wine's own converter; empty elsewhere.
QString unixPath(const QString &path)
{
    QProcess winepath;
    winepath.start(QStringLiteral("winepath.exe"), {QStringLiteral("-u"), QDir::toNativeSeparators(path)});
    // The wait also fails when winepath.exe can't be started, so plain Windows gets an empty path
    // here.
    if (!winepath.waitForFinished(30'000) || winepath.exitCode() != 0) {
        return {};
    }
    return QString::fromLocal8Bit(winepath.readAllStandardOutput()).trimmed();
}

} // namespace

bool linkFolder(const QString &link, const QString &target)
{
    // mklink is built into cmd.exe and can't be started directly. A junction, unlike a symbolic
    // link, needs no special privilege.
    QProcess::execute(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("mklink"), QStringLiteral("/J"),
                                                  QDir::toNativeSeparators(link), QDir::toNativeSeparators(target)});
    if (isReparsePoint(link)) {
        return true;
    }
    const QString unixLink = unixPath(link);
    const QString unixTarget = unixPath(target);
    if (unixLink.isEmpty() || unixTarget.isEmpty()) {
        return false;
    }
    // Without /wait the check below could run before ln has made the link. ln takes the target
    // first, the reverse of mklink.
    QProcess::execute(QStringLiteral("start.exe"),
                      {QStringLiteral("/wait"), QStringLiteral("/unix"), QStringLiteral("/bin/ln"), QStringLiteral("-s"),
                       unixTarget, unixLink});
    return isReparsePoint(link);
}

Result Faults::run(Launch launch) const
{
    QStringList arguments;
    // Index 0 is skipped because QProcess supplies the program name itself: {"updater", "a", "b"}
    // passes on only "a" and "b".
    for (std::size_t i = 1; i < launch.arguments.size(); ++i) {
        arguments.append(QString::fromStdString(launch.arguments[i]));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    test_support::setDataHome(environment, dataHome);
    for (const std::string &setting : launch.environment) {
        const QString text = QString::fromStdString(setting);
        // Only the first "=" splits, so "A=b=c" sets A to "b=c". Inserting after setDataHome lets
        // a case override its values.
        environment.insert(text.section(u'=', 0, 0), text.section(u'=', 1));
    }

    const QString outPath = dir + QStringLiteral("/stdout");
    const QString errPath = dir + QStringLiteral("/stderr");
    QProcess updater;
    updater.setProcessEnvironment(environment);
    updater.setStandardInputFile(QProcess::nullDevice());
    updater.setStandardOutputFile(outPath);
    updater.setStandardErrorFile(errPath);
    updater.start(QString::fromStdString(launch.program), arguments);

    Result result;
    EXPECT_TRUE(updater.waitForStarted(30'000)) << updater.errorString().toStdString();
    // Sampled while it runs: Wine knows the counters of a live process only.
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(updater.processId()));
    QDeadlineTimer deadline(std::chrono::seconds(90));
    while (!result.ended && !deadline.hasExpired()) {
        if (process != nullptr) {
            PROCESS_MEMORY_COUNTERS counters{};
            counters.cb = sizeof(counters);
            if (GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
                // The counter is in bytes, so 52428800 becomes 51200. The largest sample is kept,
                // and without a process handle the field keeps its initial value.
                result.peakKilobytes =
                    std::max(result.peakKilobytes, static_cast<long>(counters.PeakWorkingSetSize / 1024));
            }
        }
        // This wait also paces the loop, giving about one sample every 50 ms.
        result.ended = updater.waitForFinished(50);
    }
    if (process != nullptr) {
        CloseHandle(process);
    }
    // Waiting after the kill lets the process go away before its output files are read.
    if (!result.ended) {
        updater.kill();
        updater.waitForFinished();
    }
    // exitCode() means nothing after a crash, so -1 stands for any end that wasn't normal.
    result.exitCode = updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
    result.readOutputs(outPath, errPath);
    return result;
}

} // namespace fault
