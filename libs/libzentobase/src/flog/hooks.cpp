#include "flog/hooks.h"

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/detail/line_format.h"
#include "platform/platform.h"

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
    : file_hook(platform::open_log_file(filename), filename)
{
}

file_hook::file_hook(const platform::folder_handle &folder, const std::string &name)
    : file_hook(platform::open_log_file(folder, name), folder.utf8_path() + '/' + name)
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
        write_line_locked(m_file, e, false);
    };
    const char *const rule = "=============================================================";
    banner(__LINE__, "");
    banner(__LINE__, rule);
    banner(__LINE__, "=== Launching of a new instance");
    banner(__LINE__, rule);
}

file_hook::~file_hook() = default;

void file_hook::output(const entry &e)
{
    write_if_accepted(m_file, e, false);
}

stdout_hook::stdout_hook()
{
    m_output.sibling = &m_error;
    m_error.sibling = &m_output;
}

stdout_hook::~stdout_hook() = default;

void stdout_hook::output(const entry &e)
{
    write_if_accepted(e.level() < level::error ? m_output : m_error, e, colour());
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string result;
    result.reserve(text.size());
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            result.push_back(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            minimum = 0x10000;
        } else {
            result.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence yields one U+FFFD.
        std::size_t taken = 1;
        bool valid = true;
        while (taken < length) {
            if (i + taken >= size || (byte(i + taken) & 0xC0u) != 0x80u) {
                valid = false;
                break;
            }
            code = (code << 6) | (byte(i + taken) & 0x3Fu);
            ++taken;
        }
        if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            result.push_back(u'\uFFFD');
            i += valid ? length : taken;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return result;
}

std::u16string debugger_text(const entry &e, bool colour)
{
    line_text text;
    format_line(text, e, colour);
    return utf8_to_utf16(text.view());
}

} // namespace flog

windebug_outputhook::~windebug_outputhook() = default;

void windebug_outputhook::output(const flog::entry &e)
{
    // Where no debugger can receive the line, it is not formatted at all.
    if (!platform::has_debugger_output || !accepts(e)) {
        return;
    }
    const std::u16string text = flog::debugger_text(e, colour());
    platform::debugger_output(text.c_str());
}
