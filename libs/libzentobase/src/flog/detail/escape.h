#pragma once

#include <string>
#include <string_view>

namespace flog::detail {

// Whether a text holds anything that could end the line or act on a terminal:
// C0 controls but tab, DEL, C1 controls, the line and paragraph separators,
// the bidirectional marks, embedding, override and isolate controls, and a
// byte 0x80..0x9F outside a well-formed character.
bool needs_escapes(std::string_view text);

// The text with every such unit as a visible escape: \n, \r, \xHH for the
// other single bytes and the stray bytes, \uHHHH for the other characters.
// A backslash stays as it is.
std::string escaped(std::string_view text);

} // namespace flog::detail
