#include "elevated_setup.h"

#include <string>
#include <utility>
#include <vector>

ElevatedSetup::~ElevatedSetup()
{
#if defined(Q_OS_WIN)
    // The notifier lets go of the handle before it is closed.
    notifier.reset();
#endif
}

std::uint32_t ElevatedSetup::start(const QString &program, const QStringList &arguments)
{
    std::vector<std::string> utf8Arguments;
    utf8Arguments.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString &argument : arguments) {
        utf8Arguments.push_back(argument.toStdString());
    }
    platform::result<platform::process_handle> started = platform::start_elevated(program.toStdString(), utf8Arguments);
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
