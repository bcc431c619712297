/*
 * Formats the entry with format_line into a local line_text, then converts those bytes to UTF-16.
 */
#include "flog/detail/debugger_text.h"

#include "flog/detail/line_format.h"
#include "platform/unicode.h"

namespace flog::detail {

std::u16string debugger_text(const entry &e, bool colour)
{
    line_text text;
    format_line(text, e, colour);
    return platform::utf16_from_utf8(text.view());
}

} // namespace flog::detail
