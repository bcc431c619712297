#include "platform/standard_streams.h"

#include "platform/files.h"
#include "platform/win32/system.h"

#include <io.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

void console_stream_traits::close(std::intptr_t native) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

stream_write console_stream::write(std::string_view bytes)
{
    // The runtime may end the process on a descriptor that was never valid.
    const HANDLE handle = m_fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)) : INVALID_HANDLE_VALUE;
    DWORD state = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_PIPE
        || !GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0)) {
        // A console or a file takes every line.
        return {write_all(m_fd, bytes), false};
    }
    // A pipe: switched to not waiting for the length of this one write,
    // which then takes what its free space holds. The write goes to the
    // handle itself, so the runtime's text mode is done here: CR LF.
    std::string text;
    text.reserve(bytes.size() + 2);
    for (const char c : bytes) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    const DWORD read_mode = state & PIPE_READMODE_MESSAGE;
    DWORD nowait = read_mode | PIPE_NOWAIT;
    const bool switched = (state & PIPE_NOWAIT) == 0 && SetNamedPipeHandleState(handle, &nowait, nullptr, nullptr);
    DWORD written = 0;
    const BOOL wrote = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (switched) {
        DWORD wait = read_mode | PIPE_WAIT;
        SetNamedPipeHandleState(handle, &wait, nullptr, nullptr);
    }
    // The bytes given whose text went out whole.
    stream_write outcome;
    std::size_t taken = 0;
    for (const char c : bytes) {
        taken += c == '\n' ? 2 : 1;
        if (taken > written) {
            break;
        }
        ++outcome.written;
    }
    // A full pipe takes less and says so by success; a pipe without reader fails.
    outcome.would_wait = wrote && written < text.size();
    return outcome;
}

void survive_broken_pipes()
{
    // Windows raises no signal on a broken pipe: the write just fails.
}

void reserve_standard_streams()
{
    // A process without a console has no standard handles, and opening a file
    // never makes one of them.
}

namespace {

// Whether the runtime's stream leads to a handle of its own. A process without
// a console that was given no handle for a stream has none here (or a stale
// one, whose file type is unknown).
bool has_valid_handle(FILE *stream)
{
    const int fd = _fileno(stream);
    if (fd < 0) {
        return false;
    }
    const std::intptr_t os_handle = _get_osfhandle(fd);
    // -2: the runtime's mark for a stream without a console.
    if (os_handle == -1 || os_handle == -2 || os_handle == 0) {
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

stream_outcome reopen_on_console(FILE *stream, int standard_fd, bool keep, const char *device, const char *mode)
{
    if (keep) {
        return stream_outcome::kept;
    }
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, device, mode, stream) != 0) {
        return stream_outcome::reopen_failed;
    }
    // The log writes to the standard descriptor itself, which the reopened
    // stream may not have been given.
    const int fd = _fileno(stream);
    if (fd >= 0 && fd != standard_fd) {
        _dup2(fd, standard_fd);
    }
    return stream_outcome::reopened;
}

} // namespace

console_attachment attach_console(console_request request)
{
    console_attachment attachment;
    if (GetConsoleWindow() != nullptr) {
        attachment.outcome = console_attachment::result::already_has_console;
        return attachment;
    }
    // Judged before attaching: a stream that the parent redirected (to a file,
    // a pipe) must keep its target rather than go to the console.
    const bool keep_input = has_valid_handle(stdin);
    const bool keep_output = has_valid_handle(stdout);
    const bool keep_error = has_valid_handle(stderr);

    bool attached = false;
    if (request == console_request::create_new) {
        FreeConsole();
        attached = AllocConsole() != FALSE;
    } else {
        attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    }
    if (!attached) {
        attachment.outcome = console_attachment::result::unavailable;
        return attachment;
    }
    attachment.outcome = console_attachment::result::attached;
    attachment.input = reopen_on_console(stdin, 0, keep_input, "CONIN$", "r");
    attachment.output = reopen_on_console(stdout, 1, keep_output, "CONOUT$", "w");
    attachment.error = reopen_on_console(stderr, 2, keep_error, "CONOUT$", "w");
    return attachment;
}

} // namespace platform
