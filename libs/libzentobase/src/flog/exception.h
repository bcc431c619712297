#pragma once

#include "flog/entry.h"
#include "flog/field.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace flog {

// An error that carries its throw site and key=value context. Nothing is logged
// when it is thrown; the catch site inserts it into an entry.
class exception : public std::runtime_error {
public:
    exception(const char *file, std::int32_t line, const char *function, const std::string &message);

    // The object becomes the field "obj": a framework object's tag, or the address.
    template <class Object>
    exception(const char *file, std::int32_t line, const char *function, const Object *object,
              const std::string &message)
        : exception(file, line, function, message)
    {
        m_fields.emplace_back("obj", object);
    }

    exception(const exception &) = default;
    exception &operator=(const exception &) = default;
    // Moving transfers the fields and leaves the source without any.
    exception(exception &&other) noexcept;
    exception &operator=(exception &&other) noexcept;
    ~exception() override;

    exception &operator<<(field f) &;
    exception &&operator<<(field f) &&;

    // May be null when the throw site gave no file; an entry then shows "unknown".
    const char *file() const { return m_file; }
    std::int32_t line() const { return m_line; }
    const std::vector<field> &fields() const { return m_fields; }

private:
    friend class entry;

    const char *m_file;
    std::int32_t m_line;
    std::vector<field> m_fields;
};

} // namespace flog
