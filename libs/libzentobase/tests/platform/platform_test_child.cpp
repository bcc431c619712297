// Helper of platform_windows_tests, in one of three modes:
//   spawn-detached <mode> <argument>...  runs itself detached from any console
//       with this process's standard handles, and passes the exit code on;
//   console-child <expected path end> <non-ASCII argument>  attaches to a
//       console if there is one and reports what became of its streams;
//   debugged-child  under a debugger: output, a break, a log line.
// Failures go to standard error and into the exit code.

#include "flog/call_site.h"
#include "flog/hooks.h"
#include "flog/logger.h"
#include "platform/standard_streams.h"
#include "platform/debugging.h"
#include "platform/processes.h"
#include "utils/console.h"
#include "utils/debugger.h"

#include "test_support/win32.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::win32::wide;

int spawnDetached(const std::vector<std::string> &arguments)
{
    const std::wstring program = wide(platform::executable_path().value_or(std::string()));
    std::vector<std::wstring> line{program};
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        line.push_back(wide(arguments[i]));
    }
    const test_support::win32::Process process =
        test_support::win32::startProcess({.program = program,
                                           .arguments = line,
                                           .flags = DETACHED_PROCESS,
                                           .handles = test_support::win32::StandardHandles{GetStdHandle(STD_INPUT_HANDLE),
                                                                                          GetStdHandle(STD_OUTPUT_HANDLE),
                                                                                          GetStdHandle(STD_ERROR_HANDLE)},
                                           .inheritHandles = true});
    if (!process.started()) {
        return 98;
    }
    // A child that hangs is ended rather than left behind.
    return static_cast<int>(test_support::win32::waitForExit(process.process.get()).value_or(97));
}

const char *name(platform::stream_outcome outcome)
{
    switch (outcome) {
    case platform::stream_outcome::kept:
        return "kept";
    case platform::stream_outcome::reopened:
        return "reopened";
    case platform::stream_outcome::reopen_failed:
        return "reopen_failed";
    }
    return "?";
}

// Prints "attached=<yes|no> input=.. output=.. error=.." as a log line and
// logs one line to each stream, then the entries made while attaching.
int consoleChild(const std::vector<std::string> &arguments)
{
    int failures = 0;
    const std::string own_path = platform::executable_path().value_or(std::string());
    if (arguments.size() != 4 || !own_path.ends_with(arguments[2])) {
        std::fprintf(stderr, "own path %s not seen as expected\n", own_path.c_str());
        ++failures;
    }
    if (arguments.size() != 4 || arguments[3] != "Grüße € 日本 😀") {
        std::fprintf(stderr, "non-ASCII argument mangled\n");
        ++failures;
    }
    const platform::console_attachment attachment = platform::attach_console(platform::console_request::attach_to_parent);
    flog::global_logger.set_level(flog::level::debug);
    flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
    const bool attached = attachment.outcome == platform::console_attachment::result::attached;
    FLOG_INFO(flog::global_logger) << "to standard output Grüße" << flog::field("attached", attached)
                                   << flog::field("input", name(attachment.input))
                                   << flog::field("output", name(attachment.output))
                                   << flog::field("error", name(attachment.error));
    FLOG_ERROR(flog::global_logger) << "to standard error";
    // Once attached, a second attachment finds the console there.
    utils::attachOrCreateConsole(false);
    return failures;
}

int debuggedChild()
{
    if (!platform::debugger_present()) {
        return 1;
    }
    platform::debugger_output(u"before the break\n");
    utils::breakIntoDebugger();
    windebug_outputhook hook;
    FLOG_INFO(hook) << "to the debugger Grüße € 日本 😀";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
    const std::string mode = arguments.size() > 1 ? arguments[1] : "";
    if (mode == "spawn-detached") {
        return spawnDetached(arguments);
    }
    if (mode == "console-child") {
        return consoleChild(arguments);
    }
    if (mode == "debugged-child") {
        return debuggedChild();
    }
    return 2;
}
