#include "utils/redaction.h"

#include <QDir>

#include <algorithm>
#include <optional>

namespace utils {

namespace {

using namespace Qt::StringLiterals;

const QString hidden = QStringLiteral("...");

// Where a key counts as the name of a secret.
enum class key_match {
    // Anywhere, also inside a longer name ("accesstoken", "tokenfile").
    inside_names,
    // At the end of a name: followed by a separator or the end of the argument
    // ("client_secret=", but not the folder "secrets/").
    name_end,
    // As a name of its own: not preceded by a letter or digit either, for a key
    // so short that it occurs inside ordinary words.
    whole_name,
};

struct secret_key {
    QLatin1StringView name;
    key_match match;
};

// The names under which programs pass secrets on a command line or in a URL,
// matched in any letter case. Words that ordinary options and paths use on their
// own ("key", "auth", "pass", "session") are left out, so that those stay readable.
constexpr secret_key secretKeys[] = {
    {"token"_L1, key_match::inside_names},     // access, refresh and id tokens
    {"password"_L1, key_match::name_end},      // "--password=", "db_password:"
    {"passwd"_L1, key_match::name_end},        // the Unix spelling
    {"passphrase"_L1, key_match::name_end},    // keys protected by a phrase
    {"secret"_L1, key_match::name_end},        // client and shared secrets
    {"apikey"_L1, key_match::name_end},        // API keys in their spellings
    {"api_key"_L1, key_match::name_end},
    {"api-key"_L1, key_match::name_end},
    {"authorization"_L1, key_match::name_end}, // HTTP authorization header values
    {"bearer"_L1, key_match::name_end},        // "Bearer <credential>"
    {"cookie"_L1, key_match::name_end},        // session cookies
    {"sessionid"_L1, key_match::name_end},     // session ids in their spellings
    {"session_id"_L1, key_match::name_end},
    {"session-id"_L1, key_match::name_end},
    {"signature"_L1, key_match::name_end},     // signed URLs ("X-Amz-Signature=")
    {"sig"_L1, key_match::whole_name},         // signed URLs ("&sig=")
};

bool isSeparator(QChar c)
{
    return c == u'=' || c == u':' || c.isSpace();
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

// Whether the key at this position counts, given how it has to be matched.
bool counts(const QString &text, qsizetype at, const secret_key &key)
{
    const qsizetype end = at + key.name.size();
    if (key.match == key_match::inside_names) {
        return true;
    }
    if (end < text.size() && !isSeparator(text.at(end))) {
        return false;
    }
    return key.match != key_match::whole_name || at == 0 || !isWordCharacter(text.at(at - 1));
}

// The end of the first secret key in the text, or nothing.
std::optional<qsizetype> firstSecretKeyEnd(const QString &text)
{
    std::optional<qsizetype> first;
    qsizetype firstAt = text.size();
    for (const secret_key &key : secretKeys) {
        for (qsizetype at = text.indexOf(key.name, 0, Qt::CaseInsensitive); at >= 0 && at <= firstAt;
             at = text.indexOf(key.name, at + 1, Qt::CaseInsensitive)) {
            if (counts(text, at, key)) {
                const qsizetype end = at + key.name.size();
                if (at < firstAt || !first || end > *first) {
                    firstAt = at;
                    first = end;
                }
                break;
            }
        }
    }
    return first;
}

// Whether the argument names a secret whose value is the next argument: it ends
// with a key, or with a key and one separator ("--token", "--password=", "token:").
bool endsWithSecretKey(const QString &argument)
{
    return std::any_of(std::begin(secretKeys), std::end(secretKeys), [&argument](const secret_key &key) {
        for (const qsizetype separators : {0, 1}) {
            const qsizetype at = argument.size() - key.name.size() - separators;
            if (at < 0 || (separators == 1 && !isSeparator(argument.back()))) {
                continue;
            }
            if (QStringView(argument).sliced(at, key.name.size()).compare(key.name, Qt::CaseInsensitive) == 0
                && (key.match != key_match::whole_name || at == 0 || !isWordCharacter(argument.at(at - 1)))) {
                return true;
            }
        }
        return false;
    });
}

bool isBase64UrlCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

// "user:password@" after a URL scheme becomes "...@".
QString hideUrlCredentials(QString text)
{
    for (qsizetype scheme = text.indexOf(u"://"_s); scheme >= 0; scheme = text.indexOf(u"://"_s, scheme + 1)) {
        const qsizetype start = scheme + 3;
        qsizetype end = start;
        while (end < text.size() && text.at(end) != u'@' && text.at(end) != u'/' && text.at(end) != u'?'
               && text.at(end) != u'#' && !text.at(end).isSpace()) {
            ++end;
        }
        if (end < text.size() && text.at(end) == u'@' && end > start) {
            text.replace(start, end - start, hidden);
        }
    }
    return text;
}

// A JSON web token (three base64url parts, the header starting with "eyJ",
// the encoded '{"') is hidden whole, whatever name it comes under.
QString hideWebTokens(QString text)
{
    const auto partEnd = [&text](qsizetype from) {
        while (from < text.size() && isBase64UrlCharacter(text.at(from))) {
            ++from;
        }
        return from;
    };
    for (qsizetype at = text.indexOf(u"eyJ"_s); at >= 0; at = text.indexOf(u"eyJ"_s, at + 1)) {
        if (at > 0 && isBase64UrlCharacter(text.at(at - 1))) {
            continue;
        }
        const qsizetype header = partEnd(at);
        if (header >= text.size() || text.at(header) != u'.') {
            continue;
        }
        const qsizetype payload = partEnd(header + 1);
        if (payload == header + 1 || payload >= text.size() || text.at(payload) != u'.') {
            continue;
        }
        text.replace(at, partEnd(payload + 1) - at, hidden);
    }
    return text;
}

// A secret in one argument: credentials in URLs, web tokens, and the value
// after the first secret key (the key and one separator stay readable).
QString hideSecrets(const QString &argument)
{
    QString result = hideWebTokens(hideUrlCredentials(argument));
    if (const std::optional<qsizetype> keyEnd = firstSecretKeyEnd(result)) {
        result = result.left(*keyEnd + 1) + hidden;
    }
    return result;
}

// Replaces the folder name after "<folder><separators>" up to the next separator
// of the same kind, for every such folder in the text. A name that is already
// the placeholder is left as it is.
void hideNamesBelow(QString &text, QLatin1StringView folder, Qt::CaseSensitivity cs)
{
    for (qsizetype at = text.indexOf(folder, 0, cs); at >= 0; at = text.indexOf(folder, at + 1, cs)) {
        qsizetype name = at + folder.size();
        if (name >= text.size() || (text.at(name) != u'\\' && text.at(name) != u'/')) {
            continue;
        }
        const QChar separator = text.at(name);
        while (name < text.size() && text.at(name) == separator) {
            ++name;
        }
        qsizetype end = text.indexOf(separator, name);
        if (end < 0) {
            end = text.size();
        }
        text.replace(name, end - name, hidden);
    }
}

// The current user's home folder, wherever it lies: its own name is hidden, the
// folders above and below it stay.
void hideHomeFolderName(QString &text)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const qsizetype slash = home.lastIndexOf(u'/');
    if (slash < 0 || slash + 1 >= home.size()) {
        return;
    }
#if defined(Q_OS_WIN)
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
    const QString forms[] = {home, QDir::toNativeSeparators(home)};
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
    const QString forms[] = {home};
#endif
    const qsizetype nameLength = home.size() - slash - 1;
    for (const QString &form : forms) {
        for (qsizetype at = text.indexOf(form, 0, cs); at >= 0; at = text.indexOf(form, at + 1, cs)) {
            const qsizetype end = at + form.size();
            if (end < text.size() && text.at(end) != u'/' && text.at(end) != u'\\') {
                continue;
            }
            text.replace(end - nameLength, nameLength, hidden);
        }
    }
}

} // namespace

QString redactToken(const QString &argument, const QStringList &keys)
{
    qsizetype cut = -1;
    for (const QString &key : keys) {
        const qsizetype position = argument.indexOf(key, 0, Qt::CaseInsensitive);
        if (position >= 0 && (cut < 0 || position + key.size() < cut)) {
            cut = position + key.size();
        }
    }
    // The key and its separator stay readable; nothing of the value does.
    return cut < 0 ? argument : argument.left(cut + 1) + hidden;
}

QStringList redactTokens(const QStringList &arguments)
{
    QStringList redacted;
    redacted.reserve(arguments.size());
    // "--token" "secret": the value comes as the next argument. A value that
    // itself looks like a key name keeps the rule going for the one after it.
    bool valueFollows = false;
    for (const QString &argument : arguments) {
        redacted.append(valueFollows ? hidden : hideSecrets(argument));
        valueFollows = endsWithSecretKey(argument);
    }
    return redacted;
}

QString anonymizeUserPath(const QString &text)
{
    QString result = text;
    hideHomeFolderName(result);
    // Windows profile folders: the file system ignores letter case.
    hideNamesBelow(result, "Users"_L1, Qt::CaseInsensitive);
    hideNamesBelow(result, "home"_L1, Qt::CaseSensitive);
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
