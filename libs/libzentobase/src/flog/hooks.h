#pragma once

#include "flog/output_hook.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class console_stream;
class folder_handle;
}

namespace flog {

// Appends every accepted entry as one flushed line to a log file, colour always
// off. A new hook first writes a four-line banner to its file alone.
class file_hook : public writing_hook {
public:
    // filename is UTF-8. Throws flog::exception "failed to open log file" with
    // the field "filename" when the file cannot be opened.
    explicit file_hook(const std::string &filename);
    // The file name inside a folder held open, reached through the folder
    // itself; the same refusals and exception.
    file_hook(const platform::folder_handle &folder, const std::string &name);
    // Takes over a descriptor that platform::open_log_file opened as filename,
    // for a caller that reports itself why a file could not be opened; a
    // negative one throws the same exception.
    file_hook(int descriptor, const std::string &filename);
    ~file_hook() override;

    file_hook(const file_hook &) = delete;
    file_hook &operator=(const file_hook &) = delete;

protected:
    void write(const entry &e) override;

private:
    // The open log file, closed with the hook, also when the construction of
    // the hook fails after the file was opened. The child processes that the
    // program starts do not inherit it.
    struct owned_file : detail::line_target {
        explicit owned_file(int descriptor);
        ~owned_file();
        owned_file(const owned_file &) = delete;
        owned_file &operator=(const owned_file &) = delete;
    };
    owned_file m_file;
};

// Debug, info and warning lines to standard output; error and critical lines to
// standard error. A reader that does not read never holds the program up: a
// line that a stream cannot take at once (a full pipe, a stopped terminal) is
// left out of it and counted.
class stdout_hook : public writing_hook {
public:
    stdout_hook();
    ~stdout_hook() override;
    stdout_hook(const stdout_hook &) = delete;
    stdout_hook &operator=(const stdout_hook &) = delete;

    // How many lines were left out of the two streams so far.
    std::uint64_t lines_left_out() const;

protected:
    void write(const entry &e) override;

private:
    std::unique_ptr<platform::console_stream> m_output_stream;
    std::unique_ptr<platform::console_stream> m_error_stream;
    detail::line_target m_output{1};
    detail::line_target m_error{2};
};

// Writes every accepted entry to the debugger output of the system, one call
// per line. The line is whole in one call, so no lock is taken.
class debugger_hook : public writing_hook {
public:
    debugger_hook() = default;
    ~debugger_hook() override;

protected:
    void write(const entry &e) override;
};

} // namespace flog

// The name by which the application's entry point knows the debugger hook.
using windebug_outputhook = flog::debugger_hook;
