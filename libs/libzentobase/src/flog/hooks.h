#pragma once

#include "flog/output_hook.h"

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace flog {

// Appends every accepted entry as one flushed line to a log file, colour always
// off. A new hook first writes a four-line banner to its file alone.
class file_hook : public output_hook {
public:
    // filename is UTF-8. Throws flog::exception "failed to open log file" with
    // the field "filename" when the file cannot be opened.
    explicit file_hook(const std::string &filename);
    ~file_hook() override;

    void output(const entry &e) override;

private:
    // The file's buffer and a stream on it; the file is not inherited by the
    // child processes that the program starts.
    std::unique_ptr<std::streambuf> m_file;
    std::ostream m_stream{nullptr};
};

// Debug, info and warning lines to standard output; error and critical lines to
// standard error.
class stdout_hook : public output_hook {
public:
    stdout_hook() = default;
    ~stdout_hook() override;

    void output(const entry &e) override;
};

// The text that the debugger-output hook hands over for an entry: the formatted
// line decoded from UTF-8 into UTF-16 (malformed input becomes U+FFFD).
std::u16string debugger_text(const entry &e, bool colour);

// Decodes UTF-8; every malformed sequence becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

} // namespace flog

// Writes every accepted entry to the debugger output of the system, one call per line.
class windebug_outputhook : public flog::output_hook {
public:
    windebug_outputhook() = default;
    ~windebug_outputhook() override;

    void output(const flog::entry &e) override;
};
