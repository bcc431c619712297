#pragma once

// Files and folders: folders held open, the log file, its writes, the listing
// and removal of old files.

#include "platform/result.h"
#include "platform/unique_handle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct folder_traits {
    static void close(std::intptr_t native) noexcept;
};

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
        : m_handle(native)
        , m_path(std::move(utf8_path))
    {
    }

    bool is_open() const { return m_handle.is_open(); }
    std::intptr_t native() const { return m_handle.native(); }
    // The path it was opened at, UTF-8.
    const std::string &utf8_path() const { return m_path; }

private:
    unique_handle<folder_traits> m_handle;
    std::string m_path;
};

// Opens a folder by its UTF-8 path, links followed: for folders that the user
// or the system chose. Fails when it cannot be opened or is no folder.
result<folder_handle> open_folder(const std::string &utf8_path);

// Opens the folder utf8_name inside parent, made when missing (Linux with
// mode 0700 whatever the umask, Windows with the rights inherited from
// parent), without following a link: a symbolic link there (Windows: any
// reparse point, a junction too), anything but a folder or a parent that is
// not open fails.
result<folder_handle> open_private_folder(const folder_handle &parent, const std::string &utf8_name);

// Opens the folder utf8_name inside parent as open_private_folder does, but
// only when it is there, and changes nothing: for readers.
result<folder_handle> open_existing_folder(const folder_handle &parent, const std::string &utf8_name);

// Opens a log file for appending (created when missing, never truncated,
// shared with other processes) so that child processes do not inherit it.
// Takes a UTF-8 path; gives a C runtime file descriptor, to be closed with
// close_file. Fails when the file cannot be opened or is not a plain file of
// its own: a link at the last component (Windows: a reparse point), anything
// but a regular file (a FIFO is refused without waiting for a reader), a file
// with more than one hard link, or a file that was there already and belongs
// to another user (Windows: its owner is neither the process's user nor the
// owner the process gives new files) or (Linux) may be written by its group or
// others. A new file is private to the user: Linux gives it mode 0600 whatever
// the umask, Windows the access rights inherited from its folder. Windows
// reaches this file, the folders below and the held program file in the long
// form (\\?\), so that paths of 260 characters and more work.
result<int> open_log_file(const std::string &utf8_path);

// open_log_file for the name utf8_name inside folder.
result<int> open_log_file(const folder_handle &folder, const std::string &utf8_name);

// Closes a descriptor of open_log_file.
void close_file(int fd);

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
// open_log_file opened. Fails where that cannot be done (Windows text-mode
// files, whose stored length differs from the bytes written).
result<void> cut_file_end(int fd, std::size_t count);

// Removes the file utf8_name inside folder; a link there is removed itself,
// never what it leads to.
result<void> remove_file(const folder_handle &folder, const std::string &utf8_name);

// Replaces the file utf8_name inside folder with bytes as a whole: they go to
// a new temporary file beside it (private to the user, written to disk), which
// is then renamed over the name, so that a reader sees the old content or the
// new one, never a part. A link at the name is replaced itself, never followed.
result<void> replace_file(const folder_handle &folder, const std::string &utf8_name, std::string_view bytes);

// Writes bytes over the regular file utf8_name inside folder in place, once
// the room for them is taken: for a full disk, where replace_file finds no
// room for its new file but the old one's is there. A link there or anything
// but a regular file fails, and so does a file that cannot be made large
// enough, which then stays as it was. A reader meanwhile may see a part.
result<void> overwrite_file(const folder_handle &folder, const std::string &utf8_name, std::string_view bytes);

// The content of the regular file utf8_name inside folder, when it holds at
// most limit bytes; a link there, anything but a regular file or a larger
// file fails.
result<std::string> read_file(const folder_handle &folder, const std::string &utf8_name, std::size_t limit);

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
// entry's time relative to the folder. Fails when the folder cannot be read.
result<std::vector<listed_file>> list_files(const folder_handle &folder,
                                            const std::function<bool(std::string_view)> &wanted);

// What an entry of a folder is, as list_entries tells it: a link (Windows:
// any reparse point, a junction too) is neither file nor folder.
enum class entry_kind {
    file,
    folder,
    other,
};

struct folder_entry {
    std::string utf8_name;
    entry_kind kind = entry_kind::other;
};

// Every entry of an open folder but "." and "..", hidden ones too, in no
// particular order; nothing is followed.
result<std::vector<folder_entry>> list_entries(const folder_handle &folder);

// Opens the folder utf8_name inside parent for remove_folder, without
// following a link: a link there (Windows: any reparse point) or anything but
// a folder fails. Windows holds it for deletion and without delete sharing, so
// that it fails while another process has it open (as its working directory,
// for example) and nobody can rename or remove it while it is held.
result<folder_handle> open_folder_for_removal(const folder_handle &parent, const std::string &utf8_name);

// Removes the files utf8_files, in order, from folder (opened by
// open_folder_for_removal as utf8_name inside parent) and then the folder
// itself. Nothing is followed: a link among them fails. Windows removes none of
// the files when one cannot be removed, as the program file of a running
// process or a file that another process holds open; the folder then stays
// too. The folder is closed either way.
result<void> remove_folder(const folder_handle &parent, const std::string &utf8_name, folder_handle folder,
                           const std::vector<std::string> &utf8_files);

} // namespace platform
