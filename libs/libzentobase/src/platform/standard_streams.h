#pragma once

// The standard streams and the console they may lead to.

namespace platform {

// Opens the null device on each of standard input, output and error that is
// closed, so that a file opened later cannot take its place and receive what
// is meant for the console. Nothing to do on Windows.
void reserve_standard_streams();

// Keeps the process alive when it writes to a pipe whose reader has gone: the
// write fails instead. Child processes still start with the default behaviour.
void survive_broken_pipes();

// Console attachment. Only Windows gives a process without a console one
// later; elsewhere the standard streams stay as the parent gave them.
enum class console_request {
    attach_to_parent,
    create_new,
};

// What became of one standard stream (input, output, error) on attachment.
enum class stream_outcome {
    // It already led somewhere (a file, a pipe, a console), so it stays there:
    // a redirection by the parent is kept.
    kept,
    // It had no valid handle and now uses the console.
    reopened,
    // It had no valid handle and could not be opened on the console.
    reopen_failed,
};

struct console_attachment {
    enum class result {
        // The system has no such consoles (Linux): nothing was done.
        not_supported,
        // The process already had a console window: nothing was done.
        already_has_console,
        // No parent console to attach to, or none could be created.
        unavailable,
        // Attached or created; the streams tell what became of each.
        attached,
    };
    result outcome = result::not_supported;
    stream_outcome input = stream_outcome::kept;
    stream_outcome output = stream_outcome::kept;
    stream_outcome error = stream_outcome::kept;
};

// Attaches the process to its parent's console or creates a new one (first
// leaving any console it has), then opens each standard stream that has no
// valid handle on that console, input before output before error.
console_attachment attach_console(console_request request);

} // namespace platform
