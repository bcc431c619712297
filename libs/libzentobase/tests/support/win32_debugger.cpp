/*
 * Drives a child process from the debugger's side, turning its breakpoints and debug output into
 * an ordered list of events for a test to check. One loop waits for an event, records it or
 * releases what came with it, and then lets the child go on, because the child stands still until
 * the event is continued. The loop ends with the child's exit code, or with nothing once the
 * deadline has passed.
 */
#include "test_support/win32_debugger.h"

namespace test_support::win32 {

std::optional<DWORD> debugUntilExit(HANDLE process, std::vector<DebugEvent> &events, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DEBUG_EVENT event{};
        // Waits one second at a time so that the deadline is still looked at while the child is
        // silent.
        if (WaitForDebugEvent(&event, 1000) == FALSE) {
            if (GetTickCount64() > deadline) {
                TerminateProcess(process, 99);
                return std::nullopt;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handle that comes with this event and with each loaded
            // DLL, so leaving it open would leak it.
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                events.push_back({.breakpoint = true});
            } else {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
            DebugEvent output{.unicode = info.fUnicode != 0};
            if (output.unicode) {
                std::u16string buffer(info.nDebugStringLength, u'\0');
                ReadProcessMemory(process, info.lpDebugStringData, buffer.data(), buffer.size() * sizeof(char16_t),
                                  nullptr);
                // The buffer starts as zeros and is cut at the first null, which drops the
                // terminator counted in the length and gives an empty text when the read fails.
                output.text = buffer.substr(0, buffer.find(u'\0'));
            } else {
                std::string buffer(info.nDebugStringLength, '\0');
                ReadProcessMemory(process, info.lpDebugStringData, buffer.data(), buffer.size(), nullptr);
                output.ansi = buffer.substr(0, buffer.find('\0'));
            }
            events.push_back(std::move(output));
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT: {
            const DWORD code = event.u.ExitProcess.dwExitCode;
            // The return skips the continue at the end of the loop, so the exit event has to be
            // continued here for the child to finish.
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            return code;
        }
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

} // namespace test_support::win32
