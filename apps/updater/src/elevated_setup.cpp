#include "elevated_setup.h"

#include <utility>

ElevatedSetup::~ElevatedSetup()
{
#if defined(Q_OS_WIN)
    // The notifier lets go of the handle before it is closed.
    notifier.reset();
#endif
}

std::uint32_t ElevatedSetup::start(const QString &program, const QString &arguments)
{
    platform::result<platform::process_handle> started =
        platform::start_elevated(program.toStdString(), arguments.toStdString());
    if (!started) {
        return started.error();
    }
    handle = std::move(*started);
#if defined(Q_OS_WIN)
    notifier = std::make_unique<QWinEventNotifier>(reinterpret_cast<Qt::HANDLE>(handle.native()));
    connect(notifier.get(), &QWinEventNotifier::activated, this, &ElevatedSetup::processEnded);
#endif
    return 0;
}

QProcess::ExitStatus ElevatedSetup::exitStatusOf(std::uint32_t exitCode)
{
    return exitCode >= 0x80000000U && exitCode < 0xD0000000U ? QProcess::CrashExit : QProcess::NormalExit;
}

void ElevatedSetup::processEnded()
{
#if defined(Q_OS_WIN)
    // An ended process stays signalled: the notifier would fire again and again.
    notifier->setEnabled(false);
#endif
    // An exit code that cannot be read is no success.
    const std::uint32_t exitCode = platform::process_exit_code(handle).value_or(0xFFFFFFFFU);
    emit finished(static_cast<int>(exitCode), exitStatusOf(exitCode));
}
