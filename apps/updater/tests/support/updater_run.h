#pragma once

// The real updater binary run from a test: a sandbox of its own (a temporary
// folder with the user's data folder, a home and the placed setup and
// application programs), the run with given arguments and environment, and
// what comes back: exit code, standard output and error, and the lines of the
// run's log file. How a process is started is each system's own
// (updater_run_linux.cpp, updater_run_windows.cpp).

#include "updater_log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace updater_test {

using namespace updater_log;

// Where the updater's standard streams lead.
enum class Streams {
    // Output and error to files of their own, input from the null device.
    captured,
    // As captured, but no standard output at all.
    outputClosed,
    // No standard input, output and error at all.
    allClosed,
    // Output to a pipe whose reader is gone: every write fails with a broken pipe.
    outputReaderGone,
    // Output and error into one file (output).
    merged,
    // Linux: output to a pipe whose reader stays but never reads; what the
    // pipe holds at the end is read back as the output.
    outputStalled,
    // Windows: none given and none inherited (a program in a new console).
    none,
};

struct Launch {
    // Without the program's name.
    QStringList arguments = {};
    // "NAME=value" on top of this process's environment and the sandbox's folders.
    QStringList environment = {};
    Streams streams = Streams::captured;
    // The executable; the sandbox's updater when empty.
    QString program = {};
    // The argument vector byte for byte, the program's name first (UTF-8 on
    // Windows); replaces arguments when not empty.
    std::vector<std::string> rawArguments = {};
    // The log file read back is the one of this launch id; when empty, the
    // only updater log file in the sandbox.
    QString launchId = {};
    // The process ended, the run goes on in another (a copy of the updater):
    // the log file is read once its last entry is the end of the loop.
    bool awaitLogEnd = false;
    // Ended by force after this long.
    std::chrono::seconds timeout{120};
    // Linux: run as an unprivileged user when this process is root.
    bool unprivileged = false;
    // Windows: under this process as its debugger, which collects the
    // debugger output.
    bool debugged = false;
    // Windows: a program that starts the updater in a new console, and its
    // arguments; the updater's command line follows them.
    QStringList host = {};
    // Linux: the updater's file mode creation mask; -1 keeps this process's.
    int umask = -1;
};

struct Result {
    // Ended by itself within the timeout.
    bool ended = false;
    int exitCode = -1;
    // Linux: the signal that ended the updater.
    int signal = 0;
    // Peak memory in kilobytes (Linux: resident set, Windows: working set).
    long peakKilobytes = 0;
    QByteArray out;
    QByteArray err;
    std::vector<LogLine> outLines;
    std::vector<LogLine> errLines;
    // Lines of standard output that are not log lines (a relaunched program's).
    QStringList otherOut;
    // The updater's log files in the sandbox (of the launch id, if given).
    QStringList logFileNames;
    // The log file of the run when there is exactly one, else empty.
    QString logFileName;
    QByteArray logFile;
    // Every line of the log file, its banner too.
    std::vector<LogLine> fileLines;
    // Windows, debugged: one element per call of the debugger output.
    QStringList debuggerText;

    // The entries of the log file without the banners that open it.
    std::vector<LogLine> entries() const;
};

class Process;
struct ProcessSetup;

// One updater started and not yet waited for.
class RunningUpdater {
public:
    RunningUpdater(std::unique_ptr<Process> process, Launch launch, const ProcessSetup &setup, QString logs);
    ~RunningUpdater();
    RunningUpdater(const RunningUpdater &) = delete;
    RunningUpdater &operator=(const RunningUpdater &) = delete;

    qint64 pid() const;
    bool running();

    // Reads standard output until it holds message or the updater has ended
    // (at most a minute).
    bool waitForOutput(const char *message);

    // Waits for the end and reads everything back.
    Result finish();

private:
    std::unique_ptr<Process> m_process;
    Launch m_launch;
    QString m_outPath;
    QString m_errPath;
    QString m_logs;
};

struct Placement {
    // The program placed as "setup" and "app" in bin; nothing placed when empty.
    QString child = {};
    // The name of the folder for them, inside the sandbox.
    QString binName = QStringLiteral("bin");
    // Copies instead of links (Windows always copies).
    bool copies = false;
    // The name of the user's data folder, inside the sandbox.
    QString dataName = QStringLiteral("data");
};

class UpdaterSandbox {
public:
    // updater: the path of the built updater.
    explicit UpdaterSandbox(QString updater, const Placement &placement = {});
    UpdaterSandbox(const UpdaterSandbox &) = delete;
    UpdaterSandbox &operator=(const UpdaterSandbox &) = delete;

    bool valid() const { return m_valid; }

    // Runs the updater until it ends and reads everything back.
    Result run(Launch launch);
    // Starts the updater; several may run at once.
    std::unique_ptr<RunningUpdater> start(Launch launch);

    // Places source as name in bin (a program of the system's kind) and
    // returns its path, empty when that fails.
    QString place(const QString &source, const QString &name, bool copy = false) const;

    // Names of the files in the logs folder that match pattern.
    QStringList logFiles(const QString &pattern = QStringLiteral("updater-*.log")) const;

    QString updater;
    // The folder of the updater that a launch without a program of its own
    // runs. Windows: every run with a setup goes on from a private copy of
    // the updater, whose first process ends at once; so that a test sees the
    // whole run, the updater is placed as such a copy (with its marker) in
    // temp and runs from there. The move itself is tested with a program of
    // the launch's own. Elsewhere the folder of updater.
    QString updaterFolder;
    QString dir;
    // The temporary folder of the runs (TEMP and TMP on Windows), where they
    // make and remove their copies.
    QString temp;
    QString dataHome;
    QString product;
    QString logs;
    QString home;
    QString bin;
    QString setup;
    QString app;

private:
    // The program of a launch without one of its own.
    QString defaultProgram();

    QTemporaryDir m_temp;
    bool m_valid = false;
    int m_runs = 0;
};

// The one log reader: lines ended the way the platform writes text, in UTF-8.
std::vector<LogLine> readLog(const QByteArray &text, const char *what, QStringList *others = nullptr);

// Makes link a link to the folder target, the way the system allows: Linux a
// symbolic link; Windows a junction, or under Wine, which makes none, a Unix
// symbolic link, which Wine shows as a reparse point. False when none can be
// made.
bool linkFolder(const QString &link, const QString &target);

// Makes link a symbolic link to the existing file target: Linux a symbolic
// link, under Wine a Unix one, which Wine shows as the file itself. False
// when none can be made (Windows outside Wine).
bool linkFile(const QString &link, const QString &target);

} // namespace updater_test
