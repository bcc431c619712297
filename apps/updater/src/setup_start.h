#pragma once

#include "installer.h"
#include "process_end.h"
#include "setup_file.h"
#include "setup_publisher.h"

#include "platform/files.h"
#include "platform/result.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

namespace updater {

// What the check of the setup's digest found.
struct DigestCheck {
    enum class Outcome {
        // The file matches and stays held for its start.
        verified,
        // It does not match, or cannot be read whole (then digest is empty).
        mismatch,
        // It could not start even unchecked; nothing was read.
        unstartable,
    };
    Outcome outcome;
    QString digest;
    // Why there is no digest, or why it cannot start: the system's text.
    QString reason;
};

// Windows: whether program with arguments (the command line after the
// program's path) can start, and the system's error when not, which the
// framework keeps neither the number nor, for a detached start, the text of.
// Always so on Linux and for an empty program, which the framework refuses
// before asking the system.
platform::result<void> startCheck(const QString &program, const QString &arguments);

// The starts of process pass on to the child the standard handles they name
// and no other handle of this process (Windows; Linux keeps them from every
// child from the program's start on).
void inheritStandardHandlesOnly(QProcess &process);

// How the framework judges an exit code on Windows: an exception code (an
// NTSTATUS of the warning or error kind, such as 0xC0000005) is a crash.
QProcess::ExitStatus exitStatusOf(std::uint32_t exitCode);

// The start of one setup command, held until the setup has ended: the plain
// start, the package's (msiexec), the start from the checked and held file,
// and the start with administrator rights. It tells what happened and logs
// nothing; a setup that keeps running is reported by stillRunning().
class SetupStart : public QObject {
    Q_OBJECT

public:
    // logsFolder, the folder of the setup's log, is held to the end. A
    // warning follows every ten warningMinutes while the setup runs.
    SetupStart(SetupCommand command, platform::folder_handle logsFolder, std::chrono::milliseconds warningMinute);

    const SetupCommand &command() const { return setup; }
    // Whether a setup process came to run: only then may the installation have changed.
    bool ran() const { return running; }

    // Reads program, the file that command() starts or (a package) installs,
    // and compares its digest with expected; a verified file is held, and
    // start() starts it. Linux holds it in a copy in copyFolder (the
    // product's data folder) where it can.
    DigestCheck check(const QString &program, const QString &expected, const platform::folder_handle &copyFolder);
    // Whether the checked file is held for the start.
    bool holdsFile() const { return file != nullptr; }

    // Checks who signed program, the file that command() starts or installs,
    // by rule; the file is held from here until the setup has ended, so that
    // the file checked is the file that runs.
    PublisherCheck checkPublisher(const QString &program, const PublisherRule &rule);

    // Starts the setup on process, with no input and its output to the null
    // device. The framework reports the end or a failed start through process.
    void start(QProcess &process);

    // Whether the setup could not start because it asks for administrator rights.
    bool needsElevation() const;
    // Starts it with them, through the shell: finished() reports its end. Fails
    // with platform::cancelled_error when the user declined, and only then.
    platform::result<void> startElevated();

    // The setup has ended or will not run: the held file goes, the warnings stop.
    void ended();

signals:
    // The end of an elevated setup, as the framework reports its own processes' ends.
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void stillRunning(int minutes);
    // A setup process runs, with this id (0 when the system did not tell it).
    void launched(qint64 pid);

private:
    SetupCommand setup;
    platform::folder_handle logsFolder;
    // Held until the setup started from it has ended.
    std::unique_ptr<SetupFile> file;
    // Held likewise from the check of its signature.
    platform::held_file signedFile;
    std::unique_ptr<ProcessEnd> elevated;
    // Repeats while the setup runs; the updater never ends it.
    QTimer warnings;
    int minutes = 0;
    bool running = false;
};

} // namespace updater
