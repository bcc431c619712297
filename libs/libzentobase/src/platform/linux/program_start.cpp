#include "platform/program_start.h"

#include "platform/files.h"
#include "platform/linux/system.h"
#include "platform/processes.h"
#include "platform/result.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <linux/fs.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

const bool running_program_holds_its_folder = false;

namespace {

// A private memory file that may be executed. MFD_EXEC is asked for where the
// kernel knows it, since a system that makes memory files non-executable by
// default would refuse to start the copy otherwise.
int create_executable_memory_file()
{
    constexpr unsigned int allow_exec = 0x0010U; // MFD_EXEC, newer than the C library's headers
    const int fd = ::memfd_create("setup", MFD_CLOEXEC | MFD_ALLOW_SEALING | allow_exec);
    if (fd >= 0 || errno != EINVAL) {
        return fd;
    }
    return ::memfd_create("setup", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// An unnamed file in folder that only its owner may read and start, and
// that can never be given a name (O_EXCL): none when the folder's file
// system has no such files or starts no programs (noexec), or the folder is
// not open.
held_file create_unnamed_file(const folder_handle &folder)
{
    if (!folder.is_open()) {
        return held_file();
    }
    const int folder_fd = static_cast<int>(folder.native());
    struct statvfs volume {};
    if (::fstatvfs(folder_fd, &volume) != 0 || (volume.f_flag & (ST_NOEXEC | ST_RDONLY)) != 0) {
        return held_file();
    }
    // Written through this descriptor whatever the mode: owner-only, read and
    // start, so that not even the owner can open it for writing through /proc.
    held_file copy(openat_retrying(folder_fd, ".", O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IXUSR));
    if (copy.is_open() && ::fchmod(static_cast<int>(copy.native()), S_IRUSR | S_IXUSR) != 0) {
        copy.reset();
    }
    return copy;
}

result<held_file> reopen_read_only(const held_file &file)
{
    held_file reader(open_retrying(("/proc/self/fd/" + std::to_string(file.native())).c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!reader.is_open()) {
        return last_error();
    }
    return reader;
}

} // namespace

void held_file_traits::close(std::intptr_t native) noexcept
{
    ::close(static_cast<int>(native));
}

result<program_reader> open_program_file(const std::string &utf8_path, const folder_handle &copy_folder)
{
    // Non-blocking, so that a FIFO at the path is refused at once instead of
    // waiting for a writer.
    held_file source(open_retrying(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (!source.is_open()) {
        return last_error();
    }
    const int fd = static_cast<int>(source.native());
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return last_error();
    }
    if (!S_ISREG(status.st_mode)) {
        return failure{EINVAL};
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        return last_error();
    }
    // Anyone who may write the file could change it between the check and the
    // start: the bytes are copied into a private file as they are read, and
    // only that copy is started. On disk where it can be, so that a large
    // setup does not take its size in memory while it runs.
    held_file copy = create_unnamed_file(copy_folder);
    if (!copy.is_open()) {
        held_file memory(create_executable_memory_file());
        if (!memory.is_open()) {
            return last_error();
        }
        return program_reader(std::move(source), std::move(memory), static_cast<std::uint64_t>(status.st_size), true);
    }
    // A clone shares the file's blocks until either is written: no byte is
    // copied, and what is read for the digest is the copy itself.
    if (::ioctl(static_cast<int>(copy.native()), FICLONE, fd) == 0) {
        result<held_file> reader = reopen_read_only(copy);
        if (!reader) {
            return failure{reader.error()};
        }
        struct stat cloned {};
        if (::fstat(static_cast<int>(copy.native()), &cloned) != 0) {
            return last_error();
        }
        return program_reader(std::move(*reader), std::move(copy), static_cast<std::uint64_t>(cloned.st_size), false,
                              true);
    }
    return program_reader(std::move(source), std::move(copy), static_cast<std::uint64_t>(status.st_size));
}

result<void> program_reader::startable() const
{
    const int fd = static_cast<int>(m_file.native());
    // The start of the copy would not ask: the file itself has to pass what
    // execve asks of it, for the effective user. Through /proc, since the C
    // library takes no AT_EMPTY_PATH here on kernels before 5.8.
    if (::faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), X_OK, AT_EACCESS) != 0) {
        return last_error();
    }
    struct statvfs volume {};
    if (::fstatvfs(fd, &volume) != 0) {
        return last_error();
    }
    if ((volume.f_flag & ST_NOEXEC) != 0) {
        return failure{EACCES};
    }
    return {};
}

result<std::size_t> program_reader::read(char *buffer, std::size_t size)
{
    const int fd = static_cast<int>(m_file.native());
    // Where the data and the holes lie is asked as the reading reaches them;
    // a file system that cannot tell has all of its file as data.
    if (m_offset >= m_data_end && m_offset >= m_hole_end) {
        const off_t data = ::lseek(fd, static_cast<off_t>(m_offset), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            // Nothing but a hole up to the end, as the file stands now.
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (end < 0) {
                return last_error();
            }
            m_hole_end = static_cast<std::uint64_t>(end);
        } else if (data < 0) {
            m_data_end = UINT64_MAX;
        } else if (static_cast<std::uint64_t>(data) > m_offset) {
            m_hole_end = static_cast<std::uint64_t>(data);
        } else {
            const off_t hole = ::lseek(fd, data, SEEK_HOLE);
            m_data_end = hole < 0 ? UINT64_MAX : static_cast<std::uint64_t>(hole);
        }
        if (m_offset >= m_data_end && m_offset >= m_hole_end) {
            return std::size_t{0};
        }
        // The blocks for the data ahead are taken at once: a full disk fails
        // here, before that data is read, and the writes cost less than when
        // each of them has to find room of its own.
        const std::uint64_t data_end = std::min(m_data_end, m_size);
        if (!m_cloned && m_offset >= m_hole_end && data_end > m_offset) {
            int taken = -1;
            do {
                taken = ::fallocate(static_cast<int>(m_copy.native()), 0, static_cast<off_t>(m_offset),
                                    static_cast<off_t>(data_end - m_offset));
            } while (taken != 0 && errno == EINTR);
            // A file system without it gets the writes alone.
            if (taken != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
                m_copy_failed = true;
                return last_error();
            }
        }
    }
    if (m_offset < m_hole_end) {
        // The copy keeps the hole: nothing is written there.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_hole_end - m_offset));
        std::memset(buffer, 0, count);
        m_offset += count;
        return count;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_data_end - m_offset));
    ssize_t got = -1;
    do {
        got = ::pread(fd, buffer, wanted, static_cast<off_t>(m_offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return last_error();
    }
    const auto count = static_cast<std::size_t>(got);
    if (count == 0) {
        // Shorter than it was: the end, wherever the data were said to go on.
        m_data_end = m_offset;
        return count;
    }
    if (!m_cloned) {
        for (std::size_t written = 0; written < count;) {
            const ssize_t put = ::pwrite(static_cast<int>(m_copy.native()), buffer + written, count - written,
                                         static_cast<off_t>(m_offset + written));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                m_copy_failed = true;
                return put < 0 ? last_error() : failure{ENOSPC};
            }
            written += static_cast<std::size_t>(put);
        }
    }
    m_offset += count;
    return count;
}

result<held_file> program_reader::hold()
{
    const int copy = static_cast<int>(m_copy.native());
    // A hole at the end is a length without blocks.
    if (!m_cloned && ::ftruncate(copy, static_cast<off_t>(m_offset)) != 0) {
        m_copy_failed = true;
        return last_error();
    }
    if (m_copy_in_memory) {
        constexpr int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
        if (::fcntl(copy, F_ADD_SEALS, seals) != 0) {
            return last_error();
        }
    }
    // The system starts no file that is open for writing anywhere: the copy is
    // held through a descriptor of its own that only reads, and the one that
    // wrote it is closed.
    result<held_file> reader = reopen_read_only(m_copy);
    if (!reader) {
        return reader;
    }
    m_copy.reset();
    m_file.reset();
    return reader;
}

std::string held_program_path(const held_file &file, const std::string & /*utf8_path*/)
{
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.native());
}

void exec_held_program(const held_file &file, char *const argv[], const char *script_path)
{
    // The descriptor stays close-on-exec: a script's interpreter opens the
    // copy through this process's own descriptor, which the updater holds
    // until the setup has ended, so that nothing the script starts inherits it.
    if (script_path != nullptr) {
        ::execve(script_path, argv, environ);
        return;
    }
    ::fexecve(static_cast<int>(file.native()), argv, environ);
}

std::string windows_installer_path()
{
    return {};
}

result<void> check_start(const std::string & /*utf8_program*/, const std::string & /*utf8_parameters*/)
{
    // The framework's text already carries the errno of the failed exec.
    return {};
}

std::string startable_path(const std::string &utf8_path)
{
    return utf8_path;
}

result<process_handle> start_elevated(const std::string & /*utf8_program*/, const std::string & /*utf8_parameters*/)
{
    // No shell verb asks for rights here: a setup that needs them fails to start.
    return failure{ENOSYS};
}

} // namespace platform
