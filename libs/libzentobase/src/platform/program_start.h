#pragma once

// Starting programs: the setup held from its check until its start, the
// system's reason for a failed start, the start with administrator rights.

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/result.h"
#include "platform/unique_handle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Whether a running program keeps its own file and its working directory from
// being replaced, renamed or removed (Windows). The updater then runs from a
// copy of its own while the setup replaces the installation.
extern const bool running_program_holds_its_folder;

struct held_file_traits {
    static void close(std::intptr_t native) noexcept;
};

// A program file held open from the check of its content until its start, so
// that what runs is what was read: whatever is put at the path in between is
// not started. Windows shares the file for reading only, so that nobody can
// write, rename or delete it while it is held; Linux holds a private copy of
// the bytes read, which nobody else can reach or change, and starts that.
using held_file = unique_handle<held_file_traits>;

// A program file read once from start to end for its check, then held. Its
// size is taken once, when it is opened. Linux keeps every byte read in the
// copy that hold() ends: an unnamed file of the folder given (O_TMPFILE,
// owner-only, never linked), where it can be made and started, else a
// sealed private memory file. The copy is written while the next bytes are
// read and hashed; holes of the file stay holes in the copy, and a file
// system that clones files (FICLONE) gives the copy at once, which is then
// what is read.
class program_reader {
public:
    // What each system keeps of the reading.
    struct state;

    explicit program_reader(std::unique_ptr<state> reading);
    ~program_reader();
    program_reader(program_reader &&other) noexcept;
    program_reader &operator=(program_reader &&other) noexcept;
    program_reader(const program_reader &) = delete;
    program_reader &operator=(const program_reader &) = delete;

    std::uint64_t size() const;

    // Whether the system's start would take the file: Linux fails as execve
    // does (EACCES) when this user may not execute it or its file system is
    // mounted noexec. Windows leaves that to the start.
    result<void> startable() const;

    // The next bytes of the file, at most size of them (and at most
    // read_size): a view of the reader's own buffer, valid until the next
    // call; empty at the end of the file. A hole reads as zeros.
    static constexpr std::size_t read_size = std::size_t{256} << 10;
    result<std::span<const char>> read(std::size_t size);
    // Whether the last failure was the copy's (Linux: ENOSPC when the disk is
    // full) and not the file's.
    bool copy_failed() const;

    // Ends the reading: from here on the bytes read are held, Linux in the
    // copy, through a descriptor that only reads, Windows in the file itself.
    result<held_file> hold();

private:
    std::unique_ptr<state> m_state;
};

// Opens a regular file for reading (links are followed), UTF-8 path. Fails
// when it cannot be opened, is no regular file or (Linux) no copy can be
// made. Linux makes the copy in copy_folder where it can (see program_reader).
result<program_reader> open_program_file(const std::string &utf8_path, const folder_handle &copy_folder = {});

// The path to hand to the framework's process start. Windows: utf8_path, the
// file there cannot change while held. Linux: this process's descriptor of
// the copy in /proc (/proc/<pid>/fd/<n>), so that even the framework's start
// runs the held file, and a script's interpreter reads it there.
std::string held_program_path(const held_file &file, const std::string &utf8_path);

// Runs in the child process between fork and the framework's exec: replaces
// the child by the held file with argv (argv[0] the path as given) and the
// current environment. script_path, for a script: held_program_path, which
// its interpreter opens (the kernel passes it on as the script's name), so
// that neither the script nor its children get a descriptor of the copy.
// Returns only when that failed, so that the framework's own start reports
// why. Nothing to do on Windows.
void exec_held_program(const held_file &file, char *const argv[], const char *script_path);

// Keeps what this process inherited beyond its standard streams to itself,
// for the rest of the process: the programs it starts get none of it. Linux
// makes every descriptor above the standard three close-on-exec; Windows has
// no list of the handles a process holds, so each start names the handles
// that its child inherits instead (standard_handles_only).
void keep_inherited_handles();

// What a process start hands the system, as the framework offers it for a
// last change. Windows: CreateProcess's STARTUPINFOW, its creation flags and
// whether the child inherits handles at all.
struct start_details {
    void *startup_info = nullptr;
    unsigned long flags = 0;
    int inherit_handles = 0;
};

// Narrows process starts to the standard handles that each names: the
// child inherits no other handle of this process, neither one that this
// process inherited nor one of its own left inheritable. Windows: a list of
// those handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) that this object holds,
// so it must outlive the start. Linux: nothing to do (keep_inherited_handles
// did it for the whole process).
class standard_handles_only {
public:
    standard_handles_only();
    ~standard_handles_only();
    standard_handles_only(const standard_handles_only &) = delete;
    standard_handles_only &operator=(const standard_handles_only &) = delete;

    // The details to start with instead of given; given itself when it
    // passes on no handle or the list cannot be made.
    start_details narrow(start_details given);

private:
    struct handle_list;
    std::unique_ptr<handle_list> m_list;
};

// Windows: ERROR_ELEVATION_REQUIRED, the program's manifest asks for
// administrator rights; ERROR_CANCELLED, the user declined the elevation prompt.
inline constexpr error_number elevation_required_error = 740;
inline constexpr error_number cancelled_error = 1223;

// Windows: whether program (with parameters, the command line after the
// program's path as it stands) can be started, and why not, which the
// framework does not pass on: the process is created suspended and ended at
// once, before any of its code has run. Linux always succeeds: the
// framework's own text already names the system's reason there.
result<void> check_start(const std::string &utf8_program, const std::string &utf8_parameters);

// Windows: starts program through the shell with the verb "runas", which asks
// for administrator rights, with parameters as its command line after the
// program's path exactly as given (quoted by the caller where the Windows
// rules need it), in the current directory; gives its process to wait on (a
// QWinEventNotifier). Fails with cancelled_error when the user declined, and
// only then; any other failure carries the system's reason. Linux has no such
// start: it always fails there.
result<process_handle> start_elevated(const std::string &utf8_program, const std::string &utf8_parameters);

// A path by which the system starts the program at utf8_path whatever its
// length. Windows: the path itself while it is shorter than MAX_PATH, else its
// short (8.3) form, or its long form (\\?\) on a volume without short names.
// Linux: the path itself.
std::string startable_path(const std::string &utf8_path);

// The system's Windows Installer program, msiexec.exe in the system folder,
// never searched for, as a UTF-8 path; empty where the system has none (Linux).
std::string windows_installer_path();

} // namespace platform
