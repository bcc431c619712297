#include "utils/launch_id.h"

#include "flog/call_site.h"
#include "flog/logger.h"
#include "flog/qt.h"
#include "utils/redaction.h"

#include <QRandomGenerator>

#include <algorithm>
#include <random>
#include <utility>

namespace utils {

// Both live in this one file so that the alphabet is ready when the id is drawn.
const std::string launchIdAlphabet = "abcdefghijklmnopqrstuvwxyz012345679";
std::string launchId = randomString(20, launchIdAlphabet);

std::string randomString(int length, const std::string &alphabet)
{
    if (alphabet.empty()) {
        return {};
    }
    std::string result(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::uniform_int_distribution<std::size_t> index(0, alphabet.size() - 1);
    QRandomGenerator &generator = *QRandomGenerator::global();
    for (char &c : result) {
        c = alphabet[index(generator)];
    }
    return result;
}

void overwriteLaunchId(std::string id)
{
    // The id comes from the command line: it is logged as every other value.
    FLOG_DEBUG(flog::global_logger) << "overwriting launch id"
                                    << flog::field("prev", redactValue(QString::fromStdString(launchId)))
                                    << flog::field("next", redactValue(QString::fromStdString(id)));
    launchId = std::move(id);
}

} // namespace utils
