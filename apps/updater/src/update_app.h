#pragma once

#include "installer.h"

#include "platform/files.h"
#include "platform/update_lock.h"
#include "utils/update_record.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class ElevatedSetup;
class ProcessWatch;
class SetupFile;

// The updater's application object: runs the setup program two seconds after its
// start, follows its outcome through a small status machine and starts the main
// application again after a successful setup. Every path ends the event loop.
class UpdateApp : public QCoreApplication {
    Q_OBJECT

public:
    enum class Status : qint32 {
        Starting = 0,
        Failed = 1,
        Started = 2,
        UpdateFinished = 3,
    };
    Q_ENUM(Status)

    // argc and argv go to the framework unchanged. ignoredArguments, the
    // arguments that are no option of the updater, are logged as warnings;
    // unknownOptions, those among them that look like an option, as errors,
    // and they fail the update before anything starts. Throws
    // flog::exception when setupProgram is empty.
    UpdateApp(int &argc, char **argv, const QString &setupProgram, const QStringList &relaunchArguments,
              const QStringList &ignoredArguments = {}, const QStringList &unknownOptions = {});
    ~UpdateApp() override;

    // Holds the setup back until the process with this id (decimal text) has
    // ended, for at most a minute; it still starts no earlier than usual. An
    // id that is no number or names no process is logged, and the update goes
    // on as without it. Call before the event loop runs. The limit is a
    // minute; tests shorten it.
    void waitForProcess(const QString &pid, std::chrono::milliseconds limit = std::chrono::minutes(1));

    // The setup program then runs only when its SHA-256 digest is this one (64
    // hex digits, either case), and from the very file that was checked.
    void setExpectedSetupDigest(const QString &sha256);

    // After a failure that left the installation untouched, because the setup
    // never started, the application is started again all the same.
    void setRelaunchUnchanged(bool relaunch);

    // The kind of installer that the setup program is, as "--installer" names
    // it ("inno" when not given), and further arguments for it that follow the
    // kind's own switches. An unknown kind fails the update at the setup's
    // start, before anything runs.
    void setInstaller(const QString &kind, const QStringList &extraArguments);

    // The application starts in folder, the folder of the updater that was
    // started, rather than in this process's working directory (a copy's).
    void setRelaunchFolder(const QString &folder);

    // Where the setup's log goes when the logs folder was refused (the run's
    // private copy folder); without it the setup then gets no log switch.
    void setSetupLogFallback(const QString &folder);

    // The length of the minutes that the warning about a setup still running
    // counts: one minute, shorter in tests. Call before the event loop runs.
    void setWarningMinute(std::chrono::milliseconds length);

signals:
    void statusChanged(UpdateApp::Status status);
    // The setup program's digest matched; it starts right after this returns.
    void setupVerified();

private slots:
    void launchSetup();
    void statusUpdate(UpdateApp::Status status);
    void setupFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processErrorOccurred(QProcess::ProcessError error);

private:
    void setStatus(Status newStatus);
    void relaunchCorventa(bool unchanged);
    void startDelayOver();
    void processEnded();
    void processWaitTimedOut();
    void launchWhenReady();
    void launchElevatedSetup();
    void warnSetupStillRunning();
    QString setupLogPath(updater::InstallerKind kind);
    // The record of this run in its present state, then at its end.
    void writeRecord();
    void endRecord(utils::UpdateRelaunch relaunch);

    Status status = Status::Starting;
    QString setupProgram;
    QStringList relaunchArguments;
    std::optional<QString> expectedSetupDigest;
    bool relaunchUnchanged = false;
    // Whether a setup process came to run: only then may the installation have changed.
    bool setupStarted = false;
    // Held until the setup started from it has ended; outlives the process object.
    std::unique_ptr<SetupFile> setupFile;
    std::unique_ptr<QProcess> process;
    // The setup when it could only start with administrator rights.
    std::unique_ptr<ElevatedSetup> elevatedSetup;
    // The setup starts once both hold.
    bool startDelayElapsed = false;
    bool waitingForProcess = false;
    std::unique_ptr<ProcessWatch> processWatch;
    std::uint32_t watchedPid = 0;
    QString installerName = QStringLiteral("inno");
    QStringList extraSetupArguments;
    // How the setup was started, for judging its exit code.
    updater::SetupCommand setupCommand;
    QString relaunchFolder;
    QString setupLogFallback;
    // The folder of the setup's log, held from its check to the end.
    platform::folder_handle setupLogFolder;
    // Repeats while the setup runs; it is never ended by the updater.
    QTimer stillRunningTimer;
    std::chrono::milliseconds warningMinute{std::chrono::minutes(1)};
    int stillRunningWarnings = 0;
    // One update of the user at a time: held from the start to the end.
    platform::update_lock updateLock;
    // This run stands back and ends without starting anything.
    bool otherUpdateRunning = false;
    // The product's data folder, held with the lock: the run's record is written through it.
    platform::folder_handle dataFolder;
    utils::UpdateRecord record;
    // Given on the command line: the update fails before anything starts.
    bool refused = false;
};
