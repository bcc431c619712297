#include "platform/program_start.h"

#include "platform/files.h"
#include "platform/linux/system.h"
#include "platform/processes.h"
#include "platform/result.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <linux/fs.h>

#include <aio.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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

// One piece of the copy on its way to the disk: the system writes it while
// the next piece is read and hashed.
struct copy_write {
    std::vector<char> bytes = std::vector<char>(program_reader::read_size);
    // Apart: the C library's type ends in an array of no size, which may not
    // stand inside another.
    std::unique_ptr<aiocb> request = std::make_unique<aiocb>();
    bool pending = false;
};

constexpr std::size_t copy_writes = 4;

} // namespace

struct standard_handles_only::handle_list {};

standard_handles_only::standard_handles_only() = default;
standard_handles_only::~standard_handles_only() = default;

start_details standard_handles_only::narrow(start_details given)
{
    return given;
}

void keep_inherited_handles()
{
    // One system call where the kernel has it (5.11), else each descriptor
    // that the process holds.
    constexpr unsigned int close_range_cloexec = 1U << 2U; // CLOSE_RANGE_CLOEXEC
    if (::syscall(SYS_close_range, 3U, ~0U, close_range_cloexec) == 0) {
        return;
    }
    DIR *const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return;
    }
    const int own = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) {
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
    ::closedir(listing);
}

struct program_reader::state {
    state(held_file source, held_file target, std::uint64_t length, bool memory)
        : file(std::move(source))
        , copy(std::move(target))
        , size(length)
        , in_memory(memory)
    {
    }
    ~state()
    {
        // The buffers go with this object: no write may still read them.
        for (copy_write &write : writes) {
            if (write.pending) {
                ::aio_cancel(write.request->aio_fildes, write.request.get());
                static_cast<void>(finish(write));
            }
        }
    }
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    // Waits for the write of one piece; what the system left unwritten is
    // written here.
    result<void> finish(copy_write &write)
    {
        if (!write.pending) {
            return {};
        }
        const aiocb *const requests[] = {write.request.get()};
        while (::aio_error(write.request.get()) == EINPROGRESS) {
            ::aio_suspend(requests, 1, nullptr);
        }
        write.pending = false;
        const int error = ::aio_error(write.request.get());
        const ssize_t put = ::aio_return(write.request.get());
        if (error != 0) {
            copy_failed = true;
            return failure{static_cast<error_number>(error)};
        }
        const auto done = static_cast<std::size_t>(put);
        const std::string_view rest(write.bytes.data() + done, write.request->aio_nbytes - done);
        if (!rest.empty() && !write_at(static_cast<off_t>(write.request->aio_offset) + static_cast<off_t>(done), rest)) {
            copy_failed = true;
            return last_error();
        }
        return {};
    }

    bool write_at(off_t at, std::string_view bytes) const
    {
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t put = ::pwrite(static_cast<int>(copy.native()), bytes.data() + written,
                                         bytes.size() - written, at + static_cast<off_t>(written));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                if (put == 0) {
                    errno = ENOSPC;
                }
                return false;
            }
            written += static_cast<std::size_t>(put);
        }
        return true;
    }

    result<void> finish_all()
    {
        result<void> finished;
        for (copy_write &write : writes) {
            if (result<void> one = finish(write); !one && finished) {
                finished = one;
            }
        }
        return finished;
    }

    held_file file;
    held_file copy;
    std::uint64_t size;
    bool in_memory;
    // Whether a clone was asked for (at the first read, after the file itself
    // was asked whether it may start), and whether it was made.
    bool clone_tried = false;
    bool cloned = false;
    bool copy_failed = false;
    // Where the reading stands, and the data or the hole it is in.
    std::uint64_t offset = 0;
    std::uint64_t data_end = 0;
    std::uint64_t hole_end = 0;
    std::array<copy_write, copy_writes> writes;
    std::size_t next_write = 0;
    // What a hole reads as, made at the first hole.
    std::vector<char> zeros;
};

program_reader::program_reader(std::unique_ptr<state> reading)
    : m_state(std::move(reading))
{
}

program_reader::~program_reader() = default;
program_reader::program_reader(program_reader &&other) noexcept = default;
program_reader &program_reader::operator=(program_reader &&other) noexcept = default;

std::uint64_t program_reader::size() const
{
    return m_state->size;
}

bool program_reader::copy_failed() const
{
    return m_state->copy_failed;
}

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
        return program_reader(std::make_unique<program_reader::state>(
            std::move(source), std::move(memory), static_cast<std::uint64_t>(status.st_size), true));
    }
    return program_reader(std::make_unique<program_reader::state>(
        std::move(source), std::move(copy), static_cast<std::uint64_t>(status.st_size), false));
}

result<void> program_reader::startable() const
{
    const int fd = static_cast<int>(m_state->file.native());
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

result<std::span<const char>> program_reader::read(std::size_t size)
{
    state &r = *m_state;
    // A clone shares the file's blocks until either is written: no byte is
    // copied, and what is read for the digest is the copy itself.
    if (!r.clone_tried && !r.in_memory) {
        r.clone_tried = true;
        if (::ioctl(static_cast<int>(r.copy.native()), FICLONE, static_cast<int>(r.file.native())) == 0) {
            result<held_file> clone = reopen_read_only(r.copy);
            if (!clone) {
                r.copy_failed = true;
                return failure{clone.error()};
            }
            r.file = std::move(*clone);
            r.cloned = true;
        }
    }
    const int fd = static_cast<int>(r.file.native());
    size = std::min(size, read_size);
    // Where the data and the holes lie is asked as the reading reaches them;
    // a file system that cannot tell has all of its file as data.
    if (r.offset >= r.data_end && r.offset >= r.hole_end) {
        const off_t data = ::lseek(fd, static_cast<off_t>(r.offset), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            // Nothing but a hole up to the end, as the file stands now.
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (end < 0) {
                return last_error();
            }
            r.hole_end = static_cast<std::uint64_t>(end);
        } else if (data < 0) {
            r.data_end = UINT64_MAX;
        } else if (static_cast<std::uint64_t>(data) > r.offset) {
            r.hole_end = static_cast<std::uint64_t>(data);
        } else {
            const off_t hole = ::lseek(fd, data, SEEK_HOLE);
            r.data_end = hole < 0 ? UINT64_MAX : static_cast<std::uint64_t>(hole);
        }
        if (r.offset >= r.data_end && r.offset >= r.hole_end) {
            return std::span<const char>();
        }
        // The blocks for the data ahead are taken at once: a full disk fails
        // here, before that data is read, and the writes cost less than when
        // each of them has to find room of its own.
        const std::uint64_t data_end = std::min(r.data_end, r.size);
        if (!r.cloned && !r.in_memory && r.offset >= r.hole_end && data_end > r.offset) {
            int taken = -1;
            do {
                taken = ::fallocate(static_cast<int>(r.copy.native()), 0, static_cast<off_t>(r.offset),
                                    static_cast<off_t>(data_end - r.offset));
            } while (taken != 0 && errno == EINTR);
            // A file system without it gets the writes alone.
            if (taken != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
                r.copy_failed = true;
                return last_error();
            }
        }
    }
    if (r.offset < r.hole_end) {
        // The copy keeps the hole: nothing is written there.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, r.hole_end - r.offset));
        if (r.zeros.empty()) {
            r.zeros.resize(read_size);
        }
        r.offset += count;
        return std::span<const char>(r.zeros.data(), count);
    }
    copy_write &write = r.writes[r.next_write];
    if (const result<void> written = r.finish(write); !written) {
        return failure{written.error()};
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, r.data_end - r.offset));
    ssize_t got = -1;
    do {
        got = ::pread(fd, write.bytes.data(), wanted, static_cast<off_t>(r.offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return last_error();
    }
    const auto count = static_cast<std::size_t>(got);
    if (count == 0) {
        // Shorter than it was: the end, wherever the data were said to go on.
        r.data_end = r.offset;
        return std::span<const char>();
    }
    if (!r.cloned) {
        *write.request = aiocb{};
        write.request->aio_fildes = static_cast<int>(r.copy.native());
        write.request->aio_buf = write.bytes.data();
        write.request->aio_nbytes = count;
        write.request->aio_offset = static_cast<off_t>(r.offset);
        write.request->aio_sigevent.sigev_notify = SIGEV_NONE;
        if (::aio_write(write.request.get()) == 0) {
            write.pending = true;
        } else if (!r.write_at(static_cast<off_t>(r.offset), std::string_view(write.bytes.data(), count))) {
            // The system would not take the write to do: written here.
            r.copy_failed = true;
            return last_error();
        }
        r.next_write = (r.next_write + 1) % r.writes.size();
    }
    r.offset += count;
    return std::span<const char>(write.bytes.data(), count);
}

result<held_file> program_reader::hold()
{
    state &r = *m_state;
    if (const result<void> written = r.finish_all(); !written) {
        return failure{written.error()};
    }
    const int copy = static_cast<int>(r.copy.native());
    // A hole at the end is a length without blocks.
    if (!r.cloned && ::ftruncate(copy, static_cast<off_t>(r.offset)) != 0) {
        r.copy_failed = true;
        return last_error();
    }
    if (r.in_memory) {
        constexpr int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
        if (::fcntl(copy, F_ADD_SEALS, seals) != 0) {
            return last_error();
        }
    }
    // The system starts no file that is open for writing anywhere: the copy is
    // held through a descriptor of its own that only reads, and the one that
    // wrote it is closed.
    result<held_file> reader = reopen_read_only(r.copy);
    if (!reader) {
        return reader;
    }
    r.copy.reset();
    r.file.reset();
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
