/*
 * Fields gather through operator<< on the exception, then inserting it into an entry drains them,
 * so inserting the same exception again adds only its message and location.
 */
#include "flog/exception.h"

namespace flog {

exception::exception(const char *file, std::int32_t line, const char *function, const std::string &message)
    : std::runtime_error(message)
    , m_file(file)
    , m_line(line)
{
    m_fields.emplace_back("func", function != nullptr ? function : "unknown");
}

exception::exception(exception &&other) noexcept
    : std::runtime_error(other)
    , m_file(other.m_file)
    , m_line(other.m_line)
    , m_fields(std::exchange(other.m_fields, {}))
{
}

exception &exception::operator=(exception &&other) noexcept
{
    std::runtime_error::operator=(other);
    m_file = other.m_file;
    m_line = other.m_line;
    m_fields = std::exchange(other.m_fields, {});
    return *this;
}

exception::~exception() = default;

exception &exception::operator<<(field f) &
{
    m_fields.push_back(std::move(f));
    return *this;
}

// Returning an rvalue lets a throw expression move the chained exception, fields included, instead
// of copying it.
exception &&exception::operator<<(field f) &&
{
    m_fields.push_back(std::move(f));
    return std::move(*this);
}

entry &entry::operator<<(exception &e)
{
    // The throw site replaces the location the entry had before.
    m_file = e.m_file != nullptr ? e.m_file : "unknown";
    m_line = e.m_line;
    *this << e.what();
    for (field &f : e.m_fields) {
        m_fields.push_back(std::move(f));
    }
    // Moving from the elements leaves them in the vector, so they are dropped here.
    e.m_fields.clear();
    return *this;
}

} // namespace flog
