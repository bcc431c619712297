/*
 * Gives the process a console, either its parent's or a newly allocated one, and then reopens
 * standard input, output and error on it. A process that already shows a console window is left as
 * it is, and without a console the streams stay untouched. A stream that cannot be reopened is
 * only logged, so the remaining ones still get their turn.
 */
#include "utils/console.h"

#include "flog/call_site.h"
#include "flog/output_hook.h"
#include "platform/platform.h"

#include <iostream>

namespace utils {

void attachOrCreateConsole(bool createNew)
{
    if (platform::has_console_window()) {
        FLOG_DEBUG(flog::global_logger) << "exiting early as application already has a console";
        return;
    }
    bool attached = false;
    if (createNew) {
        // Windows allows a process one console at a time, so one attached without a window has to
        // go before a new one can be allocated.
        platform::free_console();
        attached = platform::alloc_console();
    } else {
        attached = platform::attach_parent_console();
    }
    if (!attached) {
        return;
    }
    if (!platform::reopen_on_console(platform::std_stream::input)) {
        FLOG_WARNING(flog::global_logger) << "failed to reopen console CONIN";
    }
    if (!platform::reopen_on_console(platform::std_stream::output)) {
        FLOG_WARNING(flog::global_logger) << "failed to reopen console CONOUT (for stdout)";
    }
    if (!platform::reopen_on_console(platform::std_stream::error)) {
        FLOG_WARNING(flog::global_logger) << "failed to reopen console CONOUT (for stderr)";
    }
    // Writes before the console existed have set the error state; later lines
    // must get through.
    std::wcout.clear();
    std::cout.clear();
    std::wcerr.clear();
    std::cerr.clear();
    std::wcin.clear();
    std::cin.clear();
}

} // namespace utils
