/*
 * Looks for a tracer in the kernel's status text on every call, and traps only when one is
 * attached.
 */
#include "platform/debugging.h"

#include <csignal>
#include <fstream>
#include <string>
#include <string_view>

namespace platform {

const bool has_debugger_output = false;

void debugger_output(const char16_t * /*text*/)
{
}

bool debugger_present()
{
    std::ifstream status("/proc/self/status");
    constexpr std::string_view key = "TracerPid:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) {
            const auto pid = line.find_first_not_of(" \t", key.size());
            // A pid has no leading zero, so the first digit decides: "TracerPid:\t0" gives false,
            // "TracerPid:\t1204" true.
            return pid != std::string::npos && line[pid] != '0';
        }
    }
    // Also reached when the status file cannot be opened, so debug_break then does nothing.
    return false;
}

void debug_break()
{
    if (debugger_present()) {
        std::raise(SIGTRAP);
    }
}

} // namespace platform
