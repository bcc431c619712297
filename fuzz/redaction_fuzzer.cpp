// The log redaction from arbitrary argument lists and paths: token values never
// survive, user names never survive, lists keep their length.

#include "fuzz_support.h"
#include "utils/redaction.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::require;
using fuzz::show;

const QString key = QStringLiteral("token");
const QString hidden = QStringLiteral("...");

// The element as it has to come out: the value after "token" and its
// separator hidden; an element that is the value of the one before it hidden
// as a whole.
void checkTokens(const QStringList &arguments, const QStringList &redacted)
{
    require(redacted.size() == arguments.size(), "token redaction keeps the length", show(arguments));
    bool valueFollows = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &in = arguments[i];
        const QString &out = redacted[i];
        if (valueFollows) {
            require(out == hidden, "the argument after one that ends in the key is hidden", show(arguments));
            valueFollows = false;
            continue;
        }
        const qsizetype at = in.indexOf(key);
        if (at < 0) {
            require(out == in, "an argument without the key stays", show(in));
        } else {
            // Key and separator stay; of the value only "..." remains.
            require(out == in.left(at + key.size() + 1) + hidden, "nothing of the value stays", show(in) + " -> " + show(out));
        }
        valueFollows = in.endsWith(key);
    }
}

// Every user folder name in the output is the placeholder.
void checkNoUserName(const QString &in, const QString &out)
{
    struct Rule {
        QString folder;
        QChar separator;
    };
    for (const Rule &rule : {Rule{QStringLiteral("Users\\"), u'\\'}, Rule{QStringLiteral("Users/"), u'/'},
                             Rule{QStringLiteral("home/"), u'/'}}) {
        for (qsizetype at = out.indexOf(rule.folder); at >= 0; at = out.indexOf(rule.folder, at + 1)) {
            const qsizetype name = at + rule.folder.size();
            const bool placeholder = out.mid(name, hidden.size()) == hidden
                && (name + hidden.size() == out.size() || out.at(name + hidden.size()) == rule.separator);
            require(placeholder, "the name below a user folder is hidden", show(in) + " -> " + show(out));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses UTF-8 or raw UTF-16 for the rest.
    const bool utf16 = (data[0] & 1) != 0;
    // A few dozen elements say as much as thousands, and every element costs
    // the filters their regular expressions anew.
    constexpr qsizetype maxElements = 48;
    QStringList arguments;
    for (const std::string &part : fuzz::splitAtNul(data + 1, size - 1)) {
        if (arguments.size() == maxElements) {
            break;
        }
        arguments.append(fuzz::textOf(part, utf16));
    }

    const QStringList redacted = utils::redactTokens(arguments);
    checkTokens(arguments, redacted);

    const QStringList anonymized = utils::anonymizeUserPaths(arguments);
    require(anonymized.size() == arguments.size(), "anonymising keeps the length", show(arguments));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        require(anonymized[i] == utils::anonymizeUserPath(arguments[i]), "the list form is the single form",
                show(arguments[i]));
        checkNoUserName(arguments[i], anonymized[i]);
    }

    // What the updater logs for the relaunch arguments.
    const QStringList logged = utils::anonymizeUserPaths(redacted);
    require(logged.size() == arguments.size(), "the logged list keeps the length", show(arguments));
    for (qsizetype i = 0; i < logged.size(); ++i) {
        checkNoUserName(redacted[i], logged[i]);
    }
    return 0;
}
