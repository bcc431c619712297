#pragma once

#include "flog/entry.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace flog {

// Writes an entry as one line: level tag, UTC timestamp, message padded to 54
// bytes, the fields as key=value, the location on critical entries, "\n"; then
// flushes. Colour asks for 256-colour ANSI sequences; without it no escape byte
// is written.
void write_line(std::ostream &out, const entry &e, bool colour);

// "[YYYY-MM-DD HH:MM:SS.mmm]" in UTC, milliseconds truncated.
std::string timestamp_text(std::int64_t time);

// The four-letter tag of a level, "UNKO" for a value outside the known levels.
const char *level_tag(flog::level level);

} // namespace flog
