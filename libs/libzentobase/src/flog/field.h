#pragma once

#include "flog/render.h"

#include <string>
#include <type_traits>
#include <utility>

namespace flog {

// One key=value pair of an entry or an exception; the value is already text.
struct field {
    std::string key;
    std::string value;

    // String values are taken unchanged.
    field(const char *name, std::string text);
    // C strings are copied without a stream; a null pointer reads "nullptr".
    field(const char *name, const char *text);

    // Every other value is rendered as text now, when the field is made.
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, const char *> && !std::is_same_v<std::decay_t<T>, char *>
                 && !std::is_same_v<std::remove_cvref_t<T>, std::string>)
    field(const char *name, const T &data)
        : key(key_text(name))
        , value(render_value(data))
    {
    }

private:
    static std::string key_text(const char *name);
};

} // namespace flog
