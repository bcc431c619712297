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
#include <utility>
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
// refused without waiting for a reader), a file with more than one hard link,
// or a file that was there already and belongs to another user (Windows: its
// owner is neither the process's user nor the owner the process gives new
// files) or (Linux) may be written by its group or others. A new file is
// private to the user: Linux gives it mode 0600 whatever the umask, Windows
// the access rights inherited from its folder. Windows reaches this file, the
// folders below and the held program file in the long form (\\?\), so that
// paths of 260 characters and more work.
int open_log_file(const std::string &utf8_path);

// A folder held open, so that the names inside it are reached through the
// folder itself and no link put on its path later leads elsewhere. Linux: a
// descriptor of the folder. Windows: a directory handle held without delete
// sharing, so that the folder can be neither renamed nor removed while it is
// held, and its path in long form, through which the names inside are reached.
class folder_handle {
public:
    folder_handle() = default;
    // Takes over a native handle (Linux a descriptor, Windows a HANDLE).
    folder_handle(std::intptr_t native, std::string utf8_path)
        : m_native(native)
        , m_path(std::move(utf8_path))
    {
    }
    ~folder_handle() { close(); }
    folder_handle(folder_handle &&other) noexcept
        : m_native(std::exchange(other.m_native, -1))
        , m_path(std::move(other.m_path))
    {
    }
    folder_handle &operator=(folder_handle &&other) noexcept
    {
        if (this != &other) {
            close();
            m_native = std::exchange(other.m_native, -1);
            m_path = std::move(other.m_path);
        }
        return *this;
    }
    folder_handle(const folder_handle &) = delete;
    folder_handle &operator=(const folder_handle &) = delete;

    bool is_open() const { return m_native != -1; }
    std::intptr_t native() const { return m_native; }
    // The path it was opened at, UTF-8.
    const std::string &utf8_path() const { return m_path; }

private:
    // Each system closes its own kind of handle; nothing when not open.
    void close() noexcept;

    std::intptr_t m_native = -1;
    std::string m_path;
};

// Opens a folder by its UTF-8 path, links followed: for folders that the user
// or the system chose. Not open when it cannot be opened or is no folder.
folder_handle open_folder(const std::string &utf8_path);

// Opens the folder utf8_name inside parent, made when missing (Linux with
// mode 0700 whatever the umask, Windows with the rights inherited from
// parent), without following a link: a symbolic link there (Windows: any
// reparse point, a junction too) or anything but a folder leaves it not open.
folder_handle open_private_folder(const folder_handle &parent, const std::string &utf8_name);

// open_log_file for the name utf8_name inside folder.
int open_log_file(const folder_handle &folder, const std::string &utf8_name);

// Removes the file utf8_name inside folder; a link there is removed itself,
// never what it leads to.
bool remove_file(const folder_handle &folder, const std::string &utf8_name);

// Writes all of bytes to a descriptor of open_log_file or a standard stream,
// continuing partial writes and retrying interrupted ones; returns how many
// bytes were written, bytes.size() when the write succeeded. Windows writes
// through the C runtime in the descriptor's mode, so a text-mode descriptor
// stores every "\n" as CR LF.
std::size_t write_all(int fd, std::string_view bytes);

// Whether two descriptors lead to one place, as standard output and error do
// after "2>&1": Linux one file, pipe or terminal; Windows one handle, one
// console or one disk file.
bool same_output(int first_fd, int second_fd);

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

// The home folder of the account that runs the process in UTF-8, from the
// system's own records and not from the environment (HOME, USERPROFILE): Linux
// the password database, Windows the profile folder. Empty when unknown.
std::string account_home_folder();

// One entry of list_files.
struct listed_file {
    std::string utf8_name;
    // Last modification, in milliseconds since 1970-01-01 00:00:00 UTC,
    // rounded down (also before 1970).
    std::int64_t modified_ms = 0;
};

// The files of an open folder whose UTF-8 names wanted accepts, with their
// last modification times, in one read of the folder and in no particular
// order. Links are followed; hidden files (Linux: a dot first; Windows: the
// hidden attribute) and files whose time cannot be read are left out. Windows
// takes the times from the folder read itself, Linux reads each accepted
// entry's time relative to the folder. Nothing when the folder cannot be read.
std::optional<std::vector<listed_file>> list_files(const folder_handle &folder,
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

// Whether the process of a handle of open_process is still running.
bool process_running(process_handle handle);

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
// write, rename or delete it while it is held; Linux copies it into a sealed
// private memory file, which nobody can change, and reads and starts that.
using held_file = std::intptr_t;
inline constexpr held_file no_held_file = -1;

// Opens a regular file for reading (links are followed) and holds it; takes a
// UTF-8 path. no_held_file when it cannot be opened, is no regular file or
// (Linux) cannot be copied.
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

// The system's Windows Installer program, msiexec.exe in the system folder,
// never searched for, as a UTF-8 path; empty where the system has none (Linux).
std::string windows_installer_path();

// The lock that lets one update of a user run at a time. It is held from
// acquire_update_lock until release_update_lock or the end of the process,
// and child processes do not inherit it. Linux: an flock on the file
// "updater.lock" inside data_folder, the user's own data folder held open,
// opened without following a link. Windows: a named mutex in the global
// namespace, named after the user's SID and the folder's path, so that every
// session of the user meets the same one. A folder that is not open fails.
struct update_lock {
    enum class result {
        acquired,
        // Another process holds it.
        held_elsewhere,
        // The system refused: error holds its code.
        failed,
    };
    result outcome = result::failed;
    std::intptr_t handle = -1;
    int error = 0;
};

update_lock acquire_update_lock(const folder_handle &data_folder);

// Releases a lock of acquire_update_lock that was acquired.
void release_update_lock(std::intptr_t handle);

// Whether a running program keeps its own file and its working directory from
// being replaced, renamed or removed (Windows). The updater then runs from a
// copy of its own while the setup replaces the installation.
#if defined(_WIN32)
inline constexpr bool running_program_holds_its_folder = true;
#else
inline constexpr bool running_program_holds_its_folder = false;
#endif

// Why the system refused to start a program: its error number and its text.
struct start_error {
    std::uint32_t code = 0;
    std::string utf8_text;
};

// Windows: ERROR_ELEVATION_REQUIRED, the program's manifest asks for
// administrator rights; ERROR_CANCELLED, the user declined the elevation prompt.
inline constexpr std::uint32_t elevation_required_error = 740;
inline constexpr std::uint32_t cancelled_error = 1223;

// The system's text for one of its error numbers, without the trailing line end.
std::string system_error_text(std::uint32_t code);

// Windows: why program (with arguments) cannot be started, which the framework
// does not pass on: the process is created suspended and ended at once, before
// any of its code has run. Nothing when it could be started; nothing on Linux,
// where the framework's own text already names the system's reason.
std::optional<start_error> start_error_of(const std::string &utf8_program,
                                          const std::vector<std::string> &utf8_arguments);

// A program started through start_elevated: its process handle to wait on (a
// QWinEventNotifier), or the system's error when it was not started.
struct elevated_start {
    process_handle handle = -1;
    std::uint32_t error = 0;
};

// Windows: starts program through the shell with the verb "runas", which asks
// for administrator rights, with the arguments quoted so that the program's
// CommandLineToArgvW or C runtime gives them back unchanged, in the current
// directory. error is cancelled_error when the user declined. Linux has no such
// start: error is always set there.
elevated_start start_elevated(const std::string &utf8_program, const std::vector<std::string> &utf8_arguments);

// The exit code of an ended process of start_elevated; nothing when it cannot
// be read. Close the handle with close_process.
std::optional<std::uint32_t> process_exit_code(process_handle handle);

} // namespace platform
