/*
 * Sends text to a debugger, detects one and breaks into it.
 */
#include "platform/debugging.h"

#include "platform/win32/system.h"

namespace platform {

const bool has_debugger_output = true;

void debugger_output(const char16_t *text)
{
    // wchar_t is 16 bits wide on Windows; text must end in a null.
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(text));
}

bool debugger_present()
{
    return IsDebuggerPresent() != FALSE;
}

void debug_break()
{
    DebugBreak();
}

} // namespace platform
