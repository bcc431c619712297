#pragma once

// Processes: the running program itself and the other processes it waits for.

#include "platform/result.h"
#include "platform/unique_handle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8, the program's own path first. Linux passes
// argv on unchanged; Windows reads the wide command line, because its 8-bit
// argv is in the ANSI code page and loses every character outside it.
std::vector<std::string> utf8_arguments(int argc, char **argv);

// The full path of the running executable in UTF-8.
result<std::string> executable_path();

// Makes the system's file search look in the current directory only after the
// system directories, for the rest of the process. Nothing to do on Linux.
void enable_safe_search_mode();

struct process_traits {
    static void close(std::intptr_t native) noexcept;
};

// A process to wait for: Linux a process descriptor, which polls readable once
// the process has ended; Windows a process handle, signalled then. It stays
// tied to that one process even when the system gives its id to another.
using process_handle = unique_handle<process_traits>;

// Opens the process with this id for waiting on its end, and for nothing else.
// A handle that is not open: no process has the id (it has ended already, or
// it never existed). Fails when the system refuses (no rights, no support).
result<process_handle> open_process(std::uint32_t pid);

// Whether the process of an open handle is still running.
bool process_running(const process_handle &process);

// The id of the process of an open handle. Windows asks it of the handle,
// which needs the right to query: start_elevated's has it, open_process's not.
result<std::uint32_t> process_id(const process_handle &process);

// What tells a process apart from every other that gets its id later: the id
// with the process's start, as text that is only compared. Linux: the boot's
// id and the start in clock ticks since the boot; Windows: the creation time.
struct process_identity {
    std::uint32_t pid = 0;
    std::string start;
};

// The identity of the process that has this id now. Fails when none has it
// or its start cannot be read.
result<process_identity> identify_process(std::uint32_t pid);

// Whether the very process of identity still runs: not when its id is free,
// belongs to another process by now, or names one that has ended but is not
// yet waited for.
bool process_alive(const process_identity &identity);
// A process of the system and the full path of its program, UTF-8.
struct running_process {
    std::uint32_t pid = 0;
    std::string utf8_program;
};

// The processes running now whose program's path can be read, this one too,
// in no particular order: those of other users are left out where the system
// keeps their paths from this process. Linux reads the program of each entry
// of /proc (a program file replaced or removed since its start keeps its old
// path); Windows takes a snapshot of the processes and asks each for the path
// of its image. Fails when the list itself cannot be read.
result<std::vector<running_process>> list_processes();

// The exit code of an ended process (Windows); Linux cannot read it here.
result<std::uint32_t> process_exit_code(const process_handle &process);

// How the system names the end of a crashed process, from the exit code that
// the framework reports for it: Linux the signal ("SIGSEGV"), Windows the
// exception code in hex ("0xC0000005").
std::string crash_reason(int exit_code);

} // namespace platform
