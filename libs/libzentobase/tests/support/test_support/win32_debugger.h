#pragma once

// Windows only: this process as the debugger of a child it started with
// DEBUG_ONLY_THIS_PROCESS.

#include "test_support/win32.h"

#include <optional>
#include <string>
#include <vector>

namespace test_support::win32 {

// A breakpoint, or one call of the child's debugger output.
struct DebugEvent {
    bool breakpoint = false;
    // Without WaitForDebugEventEx, which Wine lacks, a line may arrive
    // converted to the ANSI code page: then ansi holds its bytes.
    bool unicode = false;
    std::u16string text = {};
    std::string ansi = {};
};

// Runs the debug loop until the process ends and returns its exit code; none
// when it is still running after the timeout, which then ends it with 99.
// Other exceptions than breakpoints go back to the child unhandled.
std::optional<DWORD> debugUntilExit(HANDLE process, std::vector<DebugEvent> &events, DWORD timeoutMs = 60'000);

} // namespace test_support::win32
