#include "utils/build_identity.h"

// The values come from the build system (CORVENTA_* in the top-level CMakeLists).

namespace utils {

QString environment()
{
    return QStringLiteral(CORVENTA_ENVIRONMENT);
}

QString productName()
{
    return QStringLiteral(CORVENTA_PRODUCT_NAME);
}

QString version()
{
    return QStringLiteral(CORVENTA_VERSION);
}

} // namespace utils
