/*
 * Asks the platform layer for a console and turns its answer into log lines and usable standard
 * streams; only the attached outcome gets past the switch to the stream work.
 */
#include "utils/console.h"

#include "flog/call_site.h"
#include "flog/logger.h"
#include "platform/standard_streams.h"

#include <iostream>

namespace utils {

void attachOrCreateConsole(bool createNew)
{
    const platform::console_attachment attachment = platform::attach_console(
        createNew ? platform::console_request::create_new : platform::console_request::attach_to_parent);
    using result = platform::console_attachment::result;
    switch (attachment.outcome) {
    case result::already_has_console:
        FLOG_DEBUG(flog::global_logger) << "exiting early as application already has a console";
        return;
    // Both return without a log line, and the void result leaves the caller unable to tell them
    // from success.
    case result::not_supported:
    case result::unavailable:
        return;
    case result::attached:
        break;
    }
    using platform::stream_outcome;
    // A failed reopen is only logged: the other streams are still checked and the clearing below
    // still runs.
    if (attachment.input == stream_outcome::reopen_failed) {
        FLOG_WARNING(flog::global_logger) << "failed to reopen console CONIN";
    }
    if (attachment.output == stream_outcome::reopen_failed) {
        FLOG_WARNING(flog::global_logger) << "failed to reopen console CONOUT (for stdout)";
    }
    if (attachment.error == stream_outcome::reopen_failed) {
        FLOG_WARNING(flog::global_logger) << "failed to reopen console CONOUT (for stderr)";
    }
    // Writes before the console existed have set the error state; later lines
    // must get through.
    std::wcout.clear();
    // Narrow and wide streams keep separate error states, so each needs its own clear.
    std::cout.clear();
    std::wcerr.clear();
    std::cerr.clear();
    std::wcin.clear();
    std::cin.clear();
}

} // namespace utils
