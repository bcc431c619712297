// The log redaction from arbitrary argument lists and paths: known secrets
// planted among fuzzed text never survive, user names never survive, lists
// keep their length, and the output is the input with parts replaced by the
// placeholder, byte for byte everywhere else.

#include "fuzz_support.h"
#include "test_support/known_credentials.h"
#include "utils/detail/redaction_rules.h"
#include "utils/redaction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using fuzz::require;
using fuzz::show;

const QString hidden = QStringLiteral("...");

// Whether out can be made from in by replacing parts of it (maybe empty ones)
// with the placeholder: nothing outside a hidden part is changed, dropped or
// added. reach[i] for output position j: in[0, i) gives out[0, j).
bool onlyPartsReplaced(const QString &in, const QString &out)
{
    const std::size_t n = std::size_t(in.size());
    const qsizetype m = out.size();
    std::vector<std::vector<char>> rows(4, std::vector<char>(n + 1, 0));
    rows[0][0] = 1;
    for (qsizetype j = 0;; ++j) {
        std::vector<char> &row = rows[std::size_t(j % 4)];
        if (j == m) {
            return row[n] != 0;
        }
        const std::size_t first = std::size_t(std::find(row.begin(), row.end(), 1) - row.begin());
        if (first <= n) {
            std::vector<char> &next = rows[std::size_t((j + 1) % 4)];
            for (std::size_t i = first; i < n; ++i) {
                if (row[i] != 0 && in[qsizetype(i)] == out[j]) {
                    next[i + 1] = 1;
                }
            }
            if (QStringView(out).sliced(j).startsWith(hidden)) {
                std::vector<char> &after = rows[std::size_t((j + 3) % 4)];
                std::fill(after.begin() + qsizetype(first), after.end(), 1);
            }
        }
        std::fill(row.begin(), row.end(), 0);
    }
}

// Whether the position lies in the path of a web address: from "http://",
// "https://", "ws://" or "wss://" on, up to a blank, a quote, "=" or a
// backslash. Such a path names no folder of this machine.
bool inWebPath(const QString &text, qsizetype position)
{
    qsizetype start = position;
    while (start > 0 && !text.at(start - 1).isSpace() && text.at(start - 1) != u'"' && text.at(start - 1) != u'\''
           && text.at(start - 1) != u'=' && text.at(start - 1) != u'\\') {
        --start;
    }
    const QStringView word = QStringView(text).sliced(start, position - start);
    for (const char *scheme : {"http://", "https://", "ws://", "wss://"}) {
        for (qsizetype at = word.indexOf(QLatin1StringView(scheme), 0, Qt::CaseInsensitive); at >= 0;
             at = word.indexOf(QLatin1StringView(scheme), at + 1, Qt::CaseInsensitive)) {
            if (at == 0 || !word.at(at - 1).isLetterOrNumber()) {
                return true;
            }
        }
    }
    return false;
}

// Every user folder name in the output is the placeholder, up to a separator
// or the end, also after doubled separators and below "Users" in any letter
// case, outside the paths of web addresses.
void checkNoUserName(const QString &in, const QString &out)
{
    struct Rule {
        QString folder;
        Qt::CaseSensitivity cs;
    };
    for (const Rule &rule : {Rule{QStringLiteral("Users"), Qt::CaseInsensitive}, Rule{QStringLiteral("home"), Qt::CaseSensitive},
                             Rule{QStringLiteral("Documents and Settings"), Qt::CaseInsensitive}}) {
        for (qsizetype at = out.indexOf(rule.folder, 0, rule.cs); at >= 0; at = out.indexOf(rule.folder, at + 1, rule.cs)) {
            qsizetype name = at + rule.folder.size();
            if (name >= out.size() || (out.at(name) != u'\\' && out.at(name) != u'/')) {
                continue;
            }
            const QChar separator = out.at(name);
            if (separator == u'/' && inWebPath(out, at)) {
                continue;
            }
            while (name < out.size() && out.at(name) == separator) {
                ++name;
            }
            // A placeholder that took in the hidden part of another rule may
            // be followed by the other kind of separator.
            const qsizetype after = name + hidden.size();
            const bool placeholder = out.mid(name, hidden.size()) == hidden
                && (after == out.size() || out.at(after) == u'\\' || out.at(after) == u'/');
            require(placeholder, "the name below a user folder is hidden", show(in) + " -> " + show(out));
        }
    }
}

// The rules of the secrets filter.
const std::set<std::string> &secretRules()
{
    static const std::set<std::string> ids = [] {
        std::set<std::string> found;
        for (const utils::detail::rule_description &rule : utils::detail::redactionRules()) {
            if (rule.kind != utils::detail::rule_kind::user_name) {
                found.insert(rule.id);
            }
        }
        return found;
    }();
    return ids;
}

// The example of every rule of the secrets filter, its arguments between two
// fuzzed ones: what the arguments before it leave for the next ones never lets
// it through.
void checkRuleExamples(const QString &before, const QString &after)
{
    for (const test_support::rule_example &example : test_support::ruleExamples) {
        if (!secretRules().contains(std::string(example.rule))) {
            continue;
        }
        const QString secret = QString::fromUtf8(example.secret.data(), qsizetype(example.secret.size()));
        QStringList arguments{before};
        for (const std::string_view argument : example.arguments) {
            if (argument.empty()) {
                break;
            }
            arguments.append(QString::fromUtf8(argument.data(), qsizetype(argument.size())));
        }
        arguments.append(after);
        const QStringList redacted = utils::redactTokens(arguments);
        require(!redacted.sliced(1, redacted.size() - 2).join(u'\x1f').contains(secret),
                "every rule's example is hidden",
                std::string(example.rule) + ": " + show(arguments) + " -> " + show(redacted));
    }
}

// A secret of a known shape, planted between fuzzed text: what must never be
// logged, and the arguments that carry it (%1 stands for the secret).
struct planted {
    const char *secret;
    std::vector<const char *> arguments;
};

const std::vector<planted> &plantedSecrets()
{
    static const std::vector<planted> shapes = {
        {"Qx7hunter2", {"--password=%1"}},
        {"Qx7hunter2", {"--db-password", "%1"}},
        {"Qx7hunter2", {"--password", "=", "%1"}},
        {"Qx7hunter2", {"AWS_SECRET_ACCESS_KEY=%1"}},
        {"Qx7hunter2", {"secretKey: %1"}},
        {"Qx7hunter2", {"{\"client_secret\":\"%1\",\"v\":1}"}},
        {"Qx7hunter2", {"--data={\\\"token\\\": \\\"%1\\\"}"}},
        {"Qx7hunter2", {"password%3D%1"}},
        {"Qx7hunter2", {"%7B%22password%22%3A%22%1%22%7D"}},
        {"Qx7hunter2", {"https://h/cb?state=1&code=%1&x=2"}},
        {"Qx7hunter2", {"PHPSESSID=%1"}},
        {"Qx7hunter2", {"Authorization: Bearer %1"}},
        {"Qx7hunter2", {"Bearer%20%1"}},
        {"Qx7/hu#nt@er2", {"https://ana:%1@example.com/x"}},
        {"Qx7hunter2", {"admin:%1@db.local:5432"}},
        {"Qx7hunter2", {"-----BEGIN RSA PRIVATE KEY-----%1-----END RSA PRIVATE KEY-----"}},
        {"ghp_Qx7hunter2Qx7hunter2Qx7hunter2abcdef", {"%1"}},
        {"glpat-Qx7hunter2Qx7hunter2", {"%1"}},
        {"xoxb-1234-Qx7hunter2", {"%1"}},
        {"sk-Qx7hunter2Qx7hunter2Qx7hunter2", {"%1"}},
        {"AKIAQX7HUNTER2QX7HAB", {"%1"}},
        {"YW5hOlF4N2h1bnRlcjI=", {"Basic %1"}},
    };
    return shapes;
}

// Each planted shape with fuzzed text before and after it, in its own
// argument and around it: the secret never reaches the output.
void checkPlantedSecrets(const QString &before, const QString &after)
{
    for (const planted &shape : plantedSecrets()) {
        const QString secret = QString::fromUtf8(shape.secret);
        if (before.contains(secret) || after.contains(secret)) {
            continue;
        }
        QStringList arguments{before};
        for (const char *argument : shape.arguments) {
            arguments.append(QString::fromUtf8(argument).replace(QStringLiteral("%1"), secret));
        }
        arguments.append(after);
        // The same shape inside one argument, with fuzzed text glued on by blanks.
        const QString inline_ = before + u' ' + arguments.at(1) + u' ' + after;
        for (const QStringList &list : {arguments, QStringList{inline_}}) {
            if (list.size() == 1 && shape.arguments.size() > 1) {
                continue;
            }
            const QStringList redacted = utils::redactTokens(list);
            for (const QString &out : redacted) {
                require(!out.contains(secret), "a planted secret is hidden", show(list) + " -> " + show(redacted));
            }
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
    require(redacted.size() == arguments.size(), "token redaction keeps the length", show(arguments));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        require(onlyPartsReplaced(arguments[i], redacted[i]), "redaction changes nothing outside hidden values",
                show(arguments[i]) + " -> " + show(redacted[i]));
    }

    const QStringList anonymized = utils::anonymizeUserPaths(arguments);
    require(anonymized.size() == arguments.size(), "anonymising keeps the length", show(arguments));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        require(anonymized[i] == utils::anonymizeUserPath(arguments[i]), "the list form is the single form",
                show(arguments[i]));
        require(onlyPartsReplaced(arguments[i], anonymized[i]), "anonymising changes nothing outside user names",
                show(arguments[i]) + " -> " + show(anonymized[i]));
        checkNoUserName(arguments[i], anonymized[i]);
    }

    // What the updater logs for the relaunch arguments.
    const QStringList logged = utils::anonymizeUserPaths(redacted);
    require(logged.size() == arguments.size(), "the logged list keeps the length", show(arguments));
    for (qsizetype i = 0; i < logged.size(); ++i) {
        checkNoUserName(redacted[i], logged[i]);
    }

    checkPlantedSecrets(arguments.value(0), arguments.value(1));
    checkRuleExamples(arguments.value(0), arguments.value(1));
    return 0;
}
