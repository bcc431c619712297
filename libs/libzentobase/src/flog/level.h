#pragma once

#include <cstdint>

namespace flog {

// Severity of an entry; a hook passes entries whose level is at least its threshold.
enum class level : std::int32_t {
    debug = 0,
    info = 1,
    warning = 2,
    error = 3,
    critical = 4,
};

} // namespace flog
