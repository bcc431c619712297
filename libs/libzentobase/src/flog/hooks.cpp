#include "flog/hooks.h"

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/detail/debugger_text.h"
#include "platform/debugging.h"
#include "platform/standard_streams.h"
#include "platform/files.h"

namespace flog {

file_hook::owned_file::owned_file(int descriptor)
    : line_target{descriptor, true}
{
}

file_hook::owned_file::~owned_file()
{
    // Every line went to the system when it was written: nothing to flush.
    if (fd >= 0) {
        platform::close_file(fd);
    }
}

file_hook::file_hook(const std::string &filename)
    : file_hook(platform::open_log_file(filename).value_or(-1), filename)
{
}

file_hook::file_hook(const platform::folder_handle &folder, const std::string &name)
    : file_hook(platform::open_log_file(folder, name).value_or(-1), folder.utf8_path() + '/' + name)
{
}

file_hook::file_hook(int descriptor, const std::string &filename)
    : m_file(descriptor)
{
    if (m_file.fd < 0) {
        throw FLOG_OBJECT_EXCEPTION(this, "failed to open log file") << field("filename", filename);
    }
    // The banner marks where this run starts in a file that may be appended to
    // again; it is written here whatever the hook's threshold.
    const auto banner = [this](std::int32_t line, const char *message) {
        entry e(__FILE__, line, FLOG_FUNCTION, level::debug, nullptr);
        e << message;
        write_line(m_file, e, false);
    };
    const char *const rule = "=============================================================";
    banner(__LINE__, "");
    banner(__LINE__, rule);
    banner(__LINE__, "=== Launching of a new instance");
    banner(__LINE__, rule);
}

file_hook::~file_hook() = default;

void file_hook::write(const entry &e)
{
    write_line(m_file, e, false);
}

stdout_hook::stdout_hook()
    : m_output_stream(std::make_unique<platform::console_stream>(1))
    , m_error_stream(std::make_unique<platform::console_stream>(2))
{
    m_output.sibling = &m_error;
    m_error.sibling = &m_output;
    m_output.console = m_output_stream.get();
    m_error.console = m_error_stream.get();
}

stdout_hook::~stdout_hook() = default;

std::uint64_t stdout_hook::lines_left_out() const
{
    return m_output.left_out.load(std::memory_order_relaxed) + m_error.left_out.load(std::memory_order_relaxed);
}

void stdout_hook::write(const entry &e)
{
    write_line(e.level() < level::error ? m_output : m_error, e, colour());
}

debugger_hook::~debugger_hook() = default;

void debugger_hook::write(const entry &e)
{
    // Where no debugger can receive the line, it is not formatted at all.
    if (!platform::has_debugger_output) {
        return;
    }
    const std::u16string text = detail::debugger_text(e, colour());
    platform::debugger_output(text.c_str());
}

} // namespace flog
