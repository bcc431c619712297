#pragma once

// The identity of this build, fixed by the build system.

#include <QString>

namespace utils {

QString environment(); // "production"
QString productName(); // "corventa"
QString version();     // "9.24.1"

} // namespace utils
