#pragma once

// The one conversion between UTF-8 and UTF-16 of the library: the log text is
// UTF-8, Qt's strings, the debugger output and the Windows system calls are
// UTF-16.

#include <string>
#include <string_view>

namespace platform {

// Appends text encoded as UTF-8. Like QString::toUtf8, a surrogate without its
// partner becomes '?'.
void append_utf8(std::string &out, std::u16string_view text);

std::string utf8_from_utf16(std::u16string_view text);

// Decodes UTF-8; every malformed sequence (the longest prefix of a valid one,
// or a single stray byte) becomes one U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

} // namespace platform
