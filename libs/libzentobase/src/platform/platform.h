#pragma once

// The few operating-system services that the updater needs beyond the
// framework, in plain C++ so that every platform (and a cross compiler) can
// build them: Windows implements them with Win32, Linux with its own means.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Opens a log file for appending (created when missing, never truncated,
// shared with other processes) so that child processes do not inherit it.
// Takes a UTF-8 path; returns a C runtime file descriptor, or -1 when the file
// cannot be opened or is not a plain file of its own: a link at the last
// component (Windows: a reparse point), anything but a regular file (a FIFO is
// refused without waiting for a reader), or a file with more than one hard
// link. A new file is private to the user: Linux gives it mode 0600 whatever
// the umask, Windows the access rights inherited from its folder.
int open_log_file(const std::string &utf8_path);

// Writes all of bytes to a descriptor of open_log_file or a standard stream,
// continuing partial writes and retrying interrupted ones; returns how many
// bytes were written, bytes.size() when the write succeeded. Windows writes
// through the C runtime in the descriptor's mode, so a text-mode descriptor
// stores every "\n" as CR LF.
std::size_t write_all(int fd, std::string_view bytes);

// Takes the last count bytes, the torn end of a line, off a regular file that
// open_log_file opened. Returns false where that cannot be done (Windows
// text-mode files, whose stored length differs from the bytes written).
bool cut_file_end(int fd, std::size_t count);

// Closes a descriptor of open_log_file.
void close_file(int fd);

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

// One entry of list_files.
struct listed_file {
    std::string utf8_name;
    // Last modification, in milliseconds since 1970-01-01 00:00:00 UTC,
    // rounded down (also before 1970).
    std::int64_t modified_ms = 0;
};

// The files of a folder whose UTF-8 names wanted accepts, with their last
// modification times, in one read of the folder and in no particular order.
// Links are followed; hidden files (Linux: a dot first; Windows: the hidden
// attribute) and files whose time cannot be read are left out. Windows
// takes the times from the folder read itself, Linux reads each accepted
// entry's time relative to the open folder. Nothing when the folder cannot be
// read.
std::optional<std::vector<listed_file>> list_files(const std::string &utf8_folder,
                                                   const std::function<bool(std::string_view)> &wanted);

// A process to wait for: Linux a process descriptor, which polls readable once
// the process has ended; Windows a process handle, signalled then. It stays
// tied to that one process even when the system gives its id to another.
using process_handle = std::intptr_t;

struct opened_process {
    enum class result {
        opened,
        // No process has the id: it has ended already, or it never existed.
        not_running,
        // The system refused (no rights, no support): error holds its code.
        failed,
    };
    result outcome = result::failed;
    process_handle handle = -1;
    int error = 0;
};

// Opens the process with this id for waiting on its end, and for nothing else.
opened_process open_process(std::uint32_t pid);

// Closes a handle of open_process.
void close_process(process_handle handle);

// Console attachment. Only Windows gives a process without a console one
// later; elsewhere the standard streams stay as the parent gave them.
enum class console_request {
    attach_to_parent,
    create_new,
};

// What became of one standard stream (input, output, error) on attachment.
enum class stream_outcome {
    // It already led somewhere (a file, a pipe, a console), so it stays there:
    // a redirection by the parent is kept.
    kept,
    // It had no valid handle and now uses the console.
    reopened,
    // It had no valid handle and could not be opened on the console.
    reopen_failed,
};

struct console_attachment {
    enum class result {
        // The system has no such consoles (Linux): nothing was done.
        not_supported,
        // The process already had a console window: nothing was done.
        already_has_console,
        // No parent console to attach to, or none could be created.
        unavailable,
        // Attached or created; the streams tell what became of each.
        attached,
    };
    result outcome = result::not_supported;
    stream_outcome input = stream_outcome::kept;
    stream_outcome output = stream_outcome::kept;
    stream_outcome error = stream_outcome::kept;
};

// Attaches the process to its parent's console or creates a new one (first
// leaving any console it has), then opens each standard stream that has no
// valid handle on that console, input before output before error.
console_attachment attach_console(console_request request);

// A program file held open from the check of its content until its start, so
// that what runs is what was read: whatever is put at the path in between is
// not started. Windows shares the file for reading only, so that nobody can
// write, rename or delete it while it is held; Linux starts the program from
// the descriptor.
using held_file = std::intptr_t;
inline constexpr held_file no_held_file = -1;

// Opens a regular file for reading (links are followed) and holds it; takes a
// UTF-8 path. no_held_file when it cannot be opened or is no regular file.
held_file hold_program_file(const std::string &utf8_path);

// Reads up to size bytes at the current position: the number read, 0 at the
// end, -1 on an error.
std::ptrdiff_t read_held_file(held_file file, char *buffer, std::size_t size);

void release_held_file(held_file file);

// The path to hand to the framework's process start. Windows: utf8_path, the
// file there cannot change while held. Linux: the descriptor's own path, so
// that even the framework's start runs the held file.
std::string held_program_path(held_file file, const std::string &utf8_path);

// Runs in the child process between fork and the framework's exec: replaces
// the child by the held file with argv (argv[0] the path as given) and the
// current environment. A script is run by its interpreter through the
// descriptor, which therefore stays open in it. Returns only when that failed,
// so that the framework's own start reports why. Nothing to do on Windows.
void exec_held_program(held_file file, char *const argv[], bool script);

// How the system names the end of a crashed process, from the exit code that
// the framework reports for it: Linux the signal ("SIGSEGV"), Windows the
// exception code in hex ("0xC0000005").
std::string crash_reason(int exit_code);

} // namespace platform
