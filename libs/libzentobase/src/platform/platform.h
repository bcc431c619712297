#pragma once

// The few operating-system services that the updater needs beyond the
// framework, in plain C++ so that every platform (and a cross compiler) can
// build them: Windows implements them with Win32, Linux with its own means.

namespace platform {

// Hands one NUL-terminated UTF-16 line to the debugger output of the system.
// Linux has no such channel: the call does nothing there.
void debugger_output(const char16_t *text);

// Keeps the process alive when it writes to a pipe whose reader has gone: the
// write fails instead. Child processes still start with the default behaviour.
void survive_broken_pipes();

} // namespace platform
