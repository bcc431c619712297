#pragma once

#include "flog/entry.h"

#include <string>

namespace flog::detail {

// The text that the debugger hook hands over for an entry: the formatted line
// decoded from UTF-8 into UTF-16. Unlike the line format's escaping, the
// debugger output takes whole characters only: a malformed sequence becomes
// U+FFFD.
std::u16string debugger_text(const entry &e, bool colour);

} // namespace flog::detail
