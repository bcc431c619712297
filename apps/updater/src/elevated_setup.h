#pragma once

#include "platform/program_start.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>

#if defined(Q_OS_WIN)
#include <QWinEventNotifier>
#endif

// A setup program started with administrator rights through the shell, for a
// setup that cannot start without them. It is waited for in the event loop,
// without a time limit, and its end is reported the way the framework reports
// the end of its own processes.
class ElevatedSetup : public QObject {
    Q_OBJECT

public:
    ElevatedSetup() = default;
    ~ElevatedSetup() override;

    ElevatedSetup(const ElevatedSetup &) = delete;
    ElevatedSetup &operator=(const ElevatedSetup &) = delete;

    // Asks the user for the rights and starts the program with arguments, its
    // command line after the program's path as it stands (see
    // updater::windowsArguments): 0 when it runs, otherwise the system's error
    // (platform::cancelled_error when declined, and only then). Call once.
    std::uint32_t start(const QString &program, const QString &arguments);

    // How the framework judges an exit code on Windows: an exception code (an
    // NTSTATUS of the warning or error kind, such as 0xC0000005) is a crash.
    static QProcess::ExitStatus exitStatusOf(std::uint32_t exitCode);

signals:
    void finished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void processEnded();

    platform::process_handle handle;
#if defined(Q_OS_WIN)
    std::unique_ptr<QWinEventNotifier> notifier;
#endif
};
