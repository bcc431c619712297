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

bool isSeparator(QChar c)
{
    return c == u'=' || c == u':' || c.isSpace();
}

// The argument names the key, and its value is the next argument.
bool endsWithKey(const QString &argument)
{
    return argument.endsWith(key, Qt::CaseInsensitive)
        || (!argument.isEmpty() && isSeparator(argument.back())
            && argument.chopped(1).endsWith(key, Qt::CaseInsensitive));
}

// What "token" (in any letter case) leaves of an element: the text after the
// key and one separator is gone, "..." in its place; an element that is the
// value of the one before it is hidden as a whole. Other secret names may hide
// more, never less.
void checkTokens(const QStringList &arguments, const QStringList &redacted)
{
    require(redacted.size() == arguments.size(), "token redaction keeps the length", show(arguments));
    bool valueFollows = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &in = arguments[i];
        const QString &out = redacted[i];
        if (valueFollows) {
            require(out == hidden, "the argument after one that ends in the key is hidden", show(arguments));
        } else if (const qsizetype at = in.indexOf(key, 0, Qt::CaseInsensitive); at >= 0) {
            const qsizetype cut = at + key.size() + 1;
            const QString value = in.mid(cut);
            require(out.endsWith(hidden), "the value ends in the placeholder", show(in) + " -> " + show(out));
            // A value long enough to be told apart from the rest must be gone.
            if (value.size() >= 4 && !value.contains(u'.') && !in.left(cut).contains(value)) {
                require(!out.contains(value), "nothing of the value stays", show(in) + " -> " + show(out));
            }
        }
        valueFollows = endsWithKey(in);
    }
}

// Every user folder name in the output is the placeholder, also after doubled
// separators and below "Users" in any letter case.
void checkNoUserName(const QString &in, const QString &out)
{
    struct Rule {
        QString folder;
        Qt::CaseSensitivity cs;
    };
    for (const Rule &rule : {Rule{QStringLiteral("Users"), Qt::CaseInsensitive}, Rule{QStringLiteral("home"), Qt::CaseSensitive}}) {
        for (qsizetype at = out.indexOf(rule.folder, 0, rule.cs); at >= 0; at = out.indexOf(rule.folder, at + 1, rule.cs)) {
            qsizetype name = at + rule.folder.size();
            if (name >= out.size() || (out.at(name) != u'\\' && out.at(name) != u'/')) {
                continue;
            }
            const QChar separator = out.at(name);
            while (name < out.size() && out.at(name) == separator) {
                ++name;
            }
            const bool placeholder = out.mid(name, hidden.size()) == hidden
                && (name + hidden.size() == out.size() || out.at(name + hidden.size()) == separator);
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
    // A few dozen elements say as much as thousands.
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
