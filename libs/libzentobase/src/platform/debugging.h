#pragma once

// The debugger: whether one is attached, its breakpoint and its output channel.

namespace platform {

// Whether the system has a debugger output channel (Windows does, Linux not).
extern const bool has_debugger_output;

// Hands one NUL-terminated UTF-16 line to the debugger output of the system.
// Linux has no such channel: the call does nothing there.
void debugger_output(const char16_t *text);

// Whether a debugger is attached to the process (Linux: a tracer).
bool debugger_present();

// Breakpoint for a debugger. Windows breaks in any case, so that the system's
// just-in-time debugger can take over; Linux only with a tracer attached,
// since nothing else would catch the trap and the process would die of it.
void debug_break();

} // namespace platform
