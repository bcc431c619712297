/*
 * Turns names, C strings and pointers into field text, replacing null before it reaches
 * std::string, where it would be undefined.
 */
#include "flog/field.h"

#include <cinttypes>
#include <cstdio>

namespace flog {

std::ostringstream make_log_stream()
{
    std::ostringstream stream;
    stream.setf(std::ios_base::boolalpha);
    return stream;
}

std::string pointer_text(const void *pointer)
{
    // Sixteen digits and the terminator: address 0x1F gives 000000000000001F, and null gives
    // sixteen zeros.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(pointer));
    return std::string(buffer, 16);
}

field::field(const char *name, std::string text)
    : key(key_text(name))
    , value(std::move(text))
{
}

field::field(const char *name, const char *text)
    : key(key_text(name))
    , value(text != nullptr ? text : "nullptr")
{
}

std::string field::key_text(const char *name)
{
    return name != nullptr ? name : "nullptr";
}

} // namespace flog
