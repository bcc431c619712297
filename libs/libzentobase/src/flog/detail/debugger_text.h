#pragma once

#include "flog/entry.h"

#include <string>
#include <string_view>

namespace flog::detail {

// The text that the debugger hook hands over for an entry: the formatted line
// decoded from UTF-8 into UTF-16.
std::u16string debugger_text(const entry &e, bool colour);

// Decodes UTF-8; every malformed sequence becomes one U+FFFD. Unlike the line
// format's escaping, the debugger output takes whole characters only.
std::u16string utf8_to_utf16(std::string_view text);

} // namespace flog::detail
