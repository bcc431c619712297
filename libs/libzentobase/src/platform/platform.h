#pragma once

// The few operating-system services that the updater needs beyond the
// framework, in plain C++ so that every platform (and a cross compiler) can
// build them: Windows implements them with Win32, Linux with its own means.

#include <string>
#include <vector>

namespace platform {

// Whether the system has a debugger output channel (Windows does, Linux not).
#if defined(_WIN32)
inline constexpr bool has_debugger_output = true;
#else
inline constexpr bool has_debugger_output = false;
#endif

// Hands one NUL-terminated UTF-16 line to the debugger output of the system.
// Linux has no such channel: the call does nothing there.
void debugger_output(const char16_t *text);

// Opens a file for appending (created when missing, never truncated, shared
// with other processes) so that child processes do not inherit it. Takes a
// UTF-8 path; returns a C runtime file descriptor, or -1 on failure.
int open_append_no_inherit(const std::string &utf8_path);

// Keeps the process alive when it writes to a pipe whose reader has gone: the
// write fails instead. Child processes still start with the default behaviour.
void survive_broken_pipes();

// Opens the null device on each of standard input, output and error that is
// closed, so that a file opened later cannot take its place and receive what
// is meant for the console. Nothing to do on Windows.
void reserve_standard_streams();

// The program's arguments as UTF-8, the program's own path first. Linux passes
// argv on unchanged; Windows reads the wide command line, because its 8-bit
// argv is in the ANSI code page and loses every character outside it.
std::vector<std::string> utf8_arguments(int argc, char **argv);

// Makes the system's file search look in the current directory only after the
// system directories, for the rest of the process. Nothing to do on Linux.
void enable_safe_search_mode();

// Whether a debugger is attached to the process (Linux: a tracer).
bool debugger_present();

// Breakpoint for a debugger. Windows breaks in any case, so that the system's
// just-in-time debugger can take over; Linux only with a tracer attached,
// since nothing else would catch the trap and the process would die of it.
void debug_break();

// The full path of the running executable in UTF-8; empty when unknown.
std::string executable_path();

#if defined(_WIN32)
// The console of a process. Only Windows gives a process without a console
// one later; elsewhere the standard streams are left as the parent gave them.
bool has_console_window();
void free_console();
bool alloc_console();
bool attach_parent_console();

enum class std_stream {
    input,
    output,
    error,
};

// Reopens the runtime's standard stream on the console device (input for
// reading, output and error for writing). Returns whether that worked.
bool reopen_on_console(std_stream stream);
#endif

} // namespace platform
