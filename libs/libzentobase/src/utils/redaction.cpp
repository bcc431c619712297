#include "utils/redaction.h"

#include <QRegularExpression>

#include <algorithm>

namespace utils {

QString redactToken(const QString &argument, const QStringList &keys)
{
    for (const QString &key : keys) {
        const qsizetype position = argument.indexOf(key);
        if (position < 0) {
            continue;
        }
        // The key and its separator stay readable; nothing of the value does.
        return argument.left(position + key.size() + 1) + QStringLiteral("...");
    }
    return argument;
}

QStringList redactTokens(const QStringList &arguments)
{
    const QStringList keys{QStringLiteral("token")};
    const auto endsWithKey = [&keys](const QString &argument) {
        return std::any_of(keys.cbegin(), keys.cend(),
                           [&argument](const QString &key) { return argument.endsWith(key); });
    };

    QStringList redacted;
    redacted.reserve(arguments.size());
    // "--token" "secret": the value comes as the next argument.
    bool valueFollows = false;
    for (const QString &argument : arguments) {
        if (valueFollows) {
            redacted.append(QStringLiteral("..."));
            valueFollows = false;
            continue;
        }
        redacted.append(redactToken(argument, keys));
        valueFollows = endsWithKey(argument);
    }
    return redacted;
}

QString anonymizeUserPath(const QString &text)
{
    QString result = text;
    result.replace(QRegularExpression(QStringLiteral(R"(Users\\[^\\]*)")), QStringLiteral(R"(Users\...)"));
    result.replace(QRegularExpression(QStringLiteral(R"(Users\/[^\/]*)")), QStringLiteral("Users/..."));
    result.replace(QRegularExpression(QStringLiteral(R"(home\/[^\/]*)")), QStringLiteral("home/..."));
    return result;
}

QStringList anonymizeUserPaths(const QStringList &texts)
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts) {
        result.append(anonymizeUserPath(text));
    }
    return result;
}

} // namespace utils
