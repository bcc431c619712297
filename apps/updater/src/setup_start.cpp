#include "setup_start.h"

#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/signature.h"

#include <QStringList>

#include <memory>
#include <utility>

namespace updater {

namespace {

// A setup that runs this long is reported, and again after each such span.
constexpr int warningMinutes = 10;

#if defined(Q_OS_WIN)
// Windows hands a program one command line, which it reads itself: written by
// the Windows rules, NSIS's "/D=" and the log switch as they stand. The held
// file cannot change while it is held, so it starts by its path.
void startProgram(QProcess &process, const QString &program, const SetupCommand &command, SetupFile * /*held*/)
{
    process.setNativeArguments(windowsArguments(command));
    process.start(program, {}, QIODevice::ReadOnly);
}
#else
void startProgram(QProcess &process, const QString &program, const SetupCommand &command, SetupFile *held)
{
    if (held != nullptr) {
        held->prepareExec(command.arguments);
        process.setChildProcessModifier([held] { held->exec(); });
    }
    process.start(program, command.arguments, QIODevice::ReadOnly);
}
#endif

} // namespace

#if defined(Q_OS_WIN)
void inheritStandardHandlesOnly(QProcess &process)
{
    // Lives as long as the process object's modifier, past each start.
    auto narrowing = std::make_shared<platform::standard_handles_only>();
    process.setCreateProcessArgumentsModifier([narrowing](QProcess::CreateProcessArguments *arguments) {
        const platform::start_details narrowed =
            narrowing->narrow({arguments->startupInfo, arguments->flags, arguments->inheritHandles});
        arguments->startupInfo = static_cast<decltype(arguments->startupInfo)>(narrowed.startup_info);
        arguments->flags = narrowed.flags;
        arguments->inheritHandles = narrowed.inherit_handles;
    });
}
#else
void inheritStandardHandlesOnly(QProcess & /*process*/)
{
}
#endif

platform::result<void> startCheck(const QString &program, const QString &arguments)
{
    // An empty program is refused before the system is asked.
    if (program.isEmpty()) {
        return {};
    }
    return platform::check_start(program.toStdString(), arguments.toStdString());
}

QProcess::ExitStatus exitStatusOf(std::uint32_t exitCode)
{
    return exitCode >= 0x80000000U && exitCode < 0xD0000000U ? QProcess::CrashExit : QProcess::NormalExit;
}

SetupStart::SetupStart(SetupCommand command, platform::folder_handle folder, std::chrono::milliseconds warningMinute)
    : setup(std::move(command))
    , logsFolder(std::move(folder))
{
    warnings.setTimerType(Qt::CoarseTimer);
    warnings.setInterval(warningMinute * warningMinutes);
    connect(&warnings, &QTimer::timeout, this, [this] {
        minutes += warningMinutes;
        emit stillRunning(minutes);
    });
}

DigestCheck SetupStart::check(const QString &program, const QString &expected,
                              const platform::folder_handle &copyFolder)
{
    // Taken now, right before the start: the file that starts is the one checked here.
    file = std::make_unique<SetupFile>(program, copyFolder);
    DigestCheck checked{.outcome = DigestCheck::Outcome::verified, .digest = file->digest(), .reason = file->reason()};
    if (file->startError() != 0) {
        checked.outcome = DigestCheck::Outcome::unstartable;
        checked.reason = QString::fromStdString(platform::system_error_text(file->startError()));
    } else if (!file->matches(expected)) {
        checked.outcome = DigestCheck::Outcome::mismatch;
    }
    if (checked.outcome != DigestCheck::Outcome::verified) {
        file.reset();
    }
    return checked;
}

PublisherCheck SetupStart::checkPublisher(const QString &program, const PublisherRule &rule)
{
    if (!platform::checks_signatures) {
        return uncheckedSystem();
    }
    // Windows shares the file for reading only: it stays as checked until the
    // setup has ended, beside a handle of the digest's check if there is one.
    const std::string path = program.toStdString();
    platform::result<platform::program_reader> reader = platform::open_program_file(path);
    if (!reader) {
        return judgePublisher(rule, platform::failure{reader.error()});
    }
    platform::result<platform::held_file> held = reader->hold();
    if (!held) {
        return judgePublisher(rule, platform::failure{held.error()});
    }
    signedFile = std::move(*held);
    return judgePublisher(rule, platform::verify_signature(signedFile, path));
}

void SetupStart::start(QProcess &process)
{
    connect(&process, &QProcess::started, this, [this, &process] {
        running = true;
        emit launched(process.processId());
    });
    // Nothing reads the setup's output: it goes to the null device, or else
    // the process object would keep every byte of it in memory until the end.
    // Nothing writes to its input either: a setup that asks gets the end of
    // the input at once instead of waiting for ever.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Counted from this start: a setup may start again after a retry's wait.
    minutes = 0;
    inheritStandardHandlesOnly(process);
    warnings.start();
    // A package is read by the system's installer, and stays held meanwhile.
    if (file && !setup.package) {
        startProgram(process, file->startPath(), setup, file.get());
    } else {
        startProgram(process, setup.program, setup, nullptr);
    }
}

bool SetupStart::needsElevation() const
{
    const platform::result<void> started = startCheck(setup.program, windowsArguments(setup));
    return !started && started.error() == platform::elevation_required_error;
}

platform::result<void> SetupStart::startElevated()
{
    // The held setup file stays held: the elevated start reads it too. The
    // same command line as the usual start.
    platform::result<platform::process_handle> started =
        platform::start_elevated(setup.program.toStdString(), windowsArguments(setup).toStdString());
    if (!started) {
        ended();
        return platform::failure{started.error()};
    }
    running = true;
    emit launched(platform::process_id(*started).value_or(0));
    elevated = std::make_unique<ProcessEnd>(std::move(*started));
    connect(elevated.get(), &ProcessEnd::ended, this, [this] {
        // An exit code that cannot be read is no success.
        const std::uint32_t exitCode = elevated->exitCode().value_or(0xFFFFFFFFU);
        emit finished(static_cast<int>(exitCode), exitStatusOf(exitCode));
    });
    return {};
}

void SetupStart::ended()
{
    warnings.stop();
    file.reset();
    signedFile.reset();
}

} // namespace updater
