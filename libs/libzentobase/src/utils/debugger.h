#pragma once

namespace utils {

// Stops in the debugger when one is attached; does nothing otherwise.
void breakIntoDebugger();

} // namespace utils
