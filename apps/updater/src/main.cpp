#include "relocation.h"
#include "update_app.h"

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/hooks.h"
#include "flog/message_handler.h"
#include "flog/logger.h"
#include "flog/qt.h"
#include "platform/standard_streams.h"
#include "platform/debugging.h"
#include "platform/processes.h"
#include "utils/build_identity.h"
#include "utils/console.h"
#include "utils/launch_id.h"
#include "utils/redaction.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// To standard output, which on Windows is the console attached to or the
// parent's redirection.
void printText(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Once, at the end: the log file holds every line that the console lost.
void reportLinesLeftOut(const flog::stdout_hook &console)
{
    if (const std::uint64_t lines = console.lines_left_out(); lines > 0) {
        FLOG_WARNING(flog::global_logger) << "console lines left out" << flog::field("lines", lines);
    }
}

} // namespace

// On Windows a window-less (GUI-subsystem) program: the runtime's or the
// framework's WinMain calls this with the 8-bit arguments.
int main(int argc, char **argv)
{
    platform::enable_safe_search_mode();
    // Lines to a vanished console reader are lost, the update goes on.
    platform::survive_broken_pipes();
    platform::reserve_standard_streams();
    // What the caller left open is none of the setup's or the application's business.
    platform::keep_inherited_handles();

    const updater::Request request = updater::parseRequest(platform::utf8_arguments(argc, argv));

    // Nothing of the installation may be held while the setup replaces it: on
    // Windows the run goes on from a copy, and this process ends without a trace.
    const QString executable = QString::fromStdString(platform::executable_path().value_or(std::string()));
    const updater::Relocation relocation = updater::relocateIfNeeded(executable, request);
    if (relocation.started) {
        return 0;
    }

    // The setup program starts from here: in a copy's folder, which holds
    // nothing of the installation. The application starts in the folder of
    // the updater that was started, which a copy was told.
    QDir::setCurrent(QFileInfo(executable).path());

    // Before any hook exists: what this logs reaches no output.
    utils::attachOrCreateConsole(request.console);

    // Answered before any output hook or log file exists: such a run leaves no trace.
    if (request.help) {
        printText(updater::usage());
        return 0;
    }
    if (request.version) {
        printText(QStringLiteral("%1 updater %2 (%3)\n")
                      .arg(utils::productName(), utils::version(), utils::environment()));
        return 0;
    }

    flog::global_logger.set_level(flog::level::debug);
    qInstallMessageHandler(flog::flog_qt_message_handler);
    flog::global_logger.add_hook(std::make_unique<windebug_outputhook>());
    auto consoleHook = std::make_unique<flog::stdout_hook>();
    // The logger owns it until the process ends.
    const flog::stdout_hook &console = *consoleHook;
    flog::global_logger.add_hook(std::move(consoleHook));

    if (request.debugUpdater) {
        platform::debug_break();
    }

    // Before the application object: its log file is named after the id.
    if (!request.launchId.isEmpty()) {
        utils::overwriteLaunchId(request.launchId.toStdString());
    }

    try {
        updater::Workplace workplace;
        if (relocation.origin) {
            workplace.relaunchFolder = *relocation.origin;
        }
        if (relocation.inCopy) {
            workplace.setupLogFallback = QFileInfo(executable).path();
        }
        UpdateApp app(argc, argv, request, std::move(workplace));
        if (!relocation.failure.isEmpty()) {
            FLOG_WARNING(flog::global_logger) << "cannot run from a copy, running in place"
                                              << flog::field("reason", relocation.failure);
        } else if (relocation.origin) {
            FLOG_DEBUG(flog::global_logger)
                << "running from a copy"
                << flog::field("folder", utils::redactValue(QDir::toNativeSeparators(QDir::currentPath())))
                << flog::field("origin", utils::redactValue(*relocation.origin));
        }
        const int exitCode = UpdateApp::exec();
        reportLinesLeftOut(console);
        FLOG_DEBUG(flog::global_logger) << "exited updater app loop" << flog::field("exit code", exitCode);
        return exitCode;
    } catch (flog::exception &error) {
        FLOG_ERROR(flog::global_logger) << error;
        reportLinesLeftOut(console);
        return 0;
    }
}

