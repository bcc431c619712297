#pragma once

// The identity of this build, fixed by the build system.

#include <QString>

namespace utils {

QString environment(); // the build environment, e.g. "production"
QString productName(); // e.g. "corventa": names the product's data folder
QString version();     // the version of the project, e.g. "9.24.1"

} // namespace utils
