#include "utils/console.h"

namespace utils {

void attachOrCreateConsole(bool /*createNew*/)
{
    // The standard streams are already those of the terminal or pipe that the
    // parent gave.
}

} // namespace utils
