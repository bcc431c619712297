#pragma once

namespace utils {

// Gives a window-less program a console for its standard streams: the parent's
// console, or a new one when createNew is true. A process that already has a
// console keeps it, and a stream that the parent redirected keeps its target.
// Where programs are not detached from their console this way (Linux), the
// standard streams stay as they are.
void attachOrCreateConsole(bool createNew);

} // namespace utils
