/*
 * Filters the entries handed to the hook and appends a copy of each accepted one to a vector that
 * the test owns and can search by field key afterwards.
 */
#pragma once

// A hook for tests: keeps a copy of every entry it accepts.

#include "flog/output_hook.h"

#include <mutex>
#include <string>
#include <vector>

namespace flog::testing {

struct captured_entry {
    std::string file;
    std::int32_t line = 0;
    flog::level level = flog::level::debug;
    std::int64_t time = 0;
    std::string message;
    std::vector<field> fields;

    // The value of the n-th field with this key, or nullptr.
    const std::string *value(const std::string &key, std::size_t nth = 0) const
    {
        for (const field &f : fields) {
            // The count drops only on a key match: with nth = 1 the first match lowers it to 0 and
            // the second is returned.
            if (f.key == key && nth-- == 0) {
                return &f.value;
            }
        }
        return nullptr;
    }
};

class capture_hook : public output_hook {
public:
    explicit capture_hook(std::vector<captured_entry> &sink, std::mutex *mutex = nullptr)
        : m_sink(sink)
        , m_mutex(mutex)
    {
    }

    void output(const entry &e) override
    {
        if (!accepts(e)) {
            return;
        }
        captured_entry copy{e.file(), e.line(), e.level(), e.time(), e.message(), e.fields()};
        if (m_mutex != nullptr) {
            // The copy is already made, so the lock covers just the append; a concurrent reader
            // must hold the same mutex.
            const std::lock_guard lock(*m_mutex);
            m_sink.push_back(std::move(copy));
        } else {
            m_sink.push_back(std::move(copy));
        }
    }

private:
    // Held by reference, so the vector must outlive the hook.
    std::vector<captured_entry> &m_sink;
    std::mutex *m_mutex;
};

} // namespace flog::testing
