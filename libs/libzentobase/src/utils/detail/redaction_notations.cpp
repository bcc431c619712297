// Notations that hold a secret wherever they stand, whatever the option that
// carries them: URLs whose path or user information is the secret, tokens of
// a known structure, key blocks, connection strings and password files.

#include "utils/detail/redaction_characters.h"
#include "utils/detail/redaction_rules.h"

#include <QByteArray>

#include <algorithm>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

// URLs whose path is the secret: webhooks of Slack, Discord and Teams, and a
// Telegram bot's token. The part that names the service stays.
struct secret_url_path {
    std::string_view id;
    QLatin1StringView path;
    std::string_view source;
};

constexpr secret_url_path secretUrlPaths[] = {
    {"slack-webhook", "hooks.slack.com/services/"_L1, "Slack, \"Sending messages using incoming webhooks\""},
    {"slack-workflow-webhook", "hooks.slack.com/workflows/"_L1, "Slack, \"Workflow Builder: webhook triggers\""},
    {"slack-trigger-webhook", "hooks.slack.com/triggers/"_L1, "Slack, \"Workflow Builder: webhook triggers\""},
    {"discord-webhook", "discord.com/api/webhooks/"_L1, "Discord, \"Webhook resource\""},
    {"discordapp-webhook", "discordapp.com/api/webhooks/"_L1, "Discord, \"Webhook resource\""},
    {"teams-webhook", "webhook.office.com/webhookb2/"_L1, "Microsoft, \"Create incoming webhooks\""},
    {"outlook-webhook", "outlook.office.com/webhook/"_L1, "Microsoft, \"Create incoming webhooks\""},
    {"telegram-bot-url", "api.telegram.org/bot"_L1, "Telegram, \"Bot API\""},
};

void findSecretUrlPaths(QStringView text, const rule_choice &choice, hidden_spans &spans)
{
    for (const secret_url_path &url : secretUrlPaths) {
        if (!choice.runs(url.id)) {
            continue;
        }
        for (qsizetype at = indexOfFolded(text, url.path); at >= 0; at = indexOfFolded(text, url.path, at)) {
            const qsizetype begin = at + url.path.size();
            qsizetype end = begin;
            while (end < text.size() && !text[end].isSpace() && !isQuote(text[end]) && text[end] != u'?'
                   && text[end] != u'#' && text[end] != u'<' && text[end] != u'>') {
                ++end;
            }
            if (end > begin) {
                spans.push_back({begin, end});
            }
            at = end;
        }
    }
}

void findBotTokens(QStringView text, hidden_spans &spans)
{
    constexpr qsizetype secretLength = 35;
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        qsizetype begin = colon;
        while (begin > 0 && colon - begin < 11 && isAsciiDigit(text[begin - 1])) {
            --begin;
        }
        qsizetype end = colon + 1;
        while (end < text.size() && end - colon <= secretLength + 1 && isBase64UrlCharacter(text[end])) {
            ++end;
        }
        if (colon - begin < 8 || colon - begin > 10 || (begin > 0 && isAsciiLetterOrDigit(text[begin - 1]))
            || end - colon - 1 != secretLength) {
            continue;
        }
        spans.push_back({begin, end});
    }
}

void findWebTokens(QStringView text, hidden_spans &spans)
{
    const auto partEnd = [text](qsizetype from) {
        while (from < text.size() && isBase64UrlCharacter(text[from])) {
            ++from;
        }
        return from;
    };
    for (qsizetype at = text.indexOf("eyJ"_L1); at >= 0; at = text.indexOf("eyJ"_L1, at + 1)) {
        if (at > 0 && isBase64UrlCharacter(text[at - 1])) {
            continue;
        }
        const qsizetype header = partEnd(at);
        if (header >= text.size() || text[header] != u'.') {
            continue;
        }
        const qsizetype payload = partEnd(header + 1);
        if (payload == header + 1 || payload >= text.size() || text[payload] != u'.') {
            continue;
        }
        const qsizetype end = partEnd(payload + 1);
        spans.push_back({at, end});
        at = end - 1;
    }
}

// Other words after "basic" do not decode to a pair with a colon.
void findBasicCredentials(QStringView text, hidden_spans &spans)
{
    for (qsizetype at = indexOfFolded(text, "basic"_L1); at >= 0; at = indexOfFolded(text, "basic"_L1, at + 1)) {
        qsizetype p = at + 5;
        if ((at > 0 && text[at - 1].isLetterOrNumber()) || p >= text.size() || !isBlank(text[p])) {
            continue;
        }
        while (p < text.size() && isBlank(text[p])) {
            ++p;
        }
        const qsizetype begin = p;
        while (p < text.size() && isBase64Character(text[p])) {
            ++p;
        }
        for (int padding = 0; padding < 2 && p < text.size() && text[p] == u'='; ++padding) {
            ++p;
        }
        if (p - begin < 4) {
            continue;
        }
        const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            text.sliced(begin, p - begin).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.contains(':')) {
            spans.push_back({begin, p});
        }
    }
}

// The end of a PEM line's label ("RSA PRIVATE KEY") that starts at the
// position: the position of the closing "-----", or -1.
qsizetype labelEnd(QStringView text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && (isUpperOrDigit(text[end]) || text[end] == u' ')) {
        ++end;
    }
    return text.sliced(end).startsWith("-----"_L1) ? end : -1;
}

// The first PEM end line from the position on: its start and its end, or -1.
std::pair<qsizetype, qsizetype> endLine(QStringView text, qsizetype from)
{
    for (qsizetype footer = text.indexOf("-----END "_L1, from); footer >= 0;
         footer = text.indexOf("-----END "_L1, footer + 1)) {
        if (const qsizetype footerEnd = labelEnd(text, footer + 9); footerEnd >= 0) {
            return {footer, footerEnd + 5};
        }
    }
    return {-1, -1};
}

// The body of each block; the begin and end lines stay. Appends the whole
// blocks with those lines to blocks; returns whether a block runs past the end
// of the text, its lines then in the next arguments.
bool findPrivateKeyBlocks(QStringView text, hidden_spans &spans, hidden_spans &blocks)
{
    bool open = false;
    for (qsizetype at = text.indexOf("-----BEGIN "_L1); at >= 0; at = text.indexOf("-----BEGIN "_L1, at + 1)) {
        const qsizetype headerEnd = labelEnd(text, at + 11);
        if (headerEnd < 0 || !text.sliced(at, headerEnd - at).contains("PRIVATE KEY"_L1)) {
            continue;
        }
        const qsizetype body = headerEnd + 5;
        const auto [footer, footerEnd] = endLine(text, body);
        const qsizetype end = footer < 0 ? text.size() : footer;
        open = footer < 0;
        spans.push_back({body, end});
        blocks.push_back({at, footer < 0 ? text.size() : footerEnd});
        at = end;
    }
    return open;
}

carried findPrivateKeys(QStringView text, hidden_spans &spans)
{
    hidden_spans blocks;
    return findPrivateKeyBlocks(text, spans, blocks) ? carried::key_lines : carried::nothing;
}

// Where user information that starts at a position ends, for positions asked
// in increasing order. User information reaches up to a blank or a character
// that a URL never holds unencoded, and ends at the last "@" before the query,
// so that "@", "/" and "#" in a password stay hidden. Each cursor only moves
// forward: no "://" or ":" scans the rest of a long text again, and nothing is
// kept per character.
class user_information_ends {
public:
    explicit user_information_ends(QStringView text)
        : m_text(text)
    {
    }

    // The first "@" from the position on within the reach, or -1.
    qsizetype firstAt(qsizetype position)
    {
        const qsizetype found = m_at.next(m_text, position, [](QChar c) { return c == u'@' || limits(c); });
        return found < m_text.size() && m_text[found] == u'@' ? found : -1;
    }

    // The "@" that ends user information starting at the position, or -1.
    qsizetype from(qsizetype position)
    {
        const qsizetype first = firstAt(position);
        if (first < 0) {
            return -1;
        }
        const qsizetype queryOrLimit = m_query.next(m_text, first, [](QChar c) { return c == u'?' || limits(c); });
        for (; m_lastScanned < queryOrLimit; ++m_lastScanned) {
            if (m_text[m_lastScanned] == u'@') {
                m_lastAt = m_lastScanned;
            }
        }
        return m_lastAt;
    }

private:
    static bool limits(QChar c)
    {
        return c.isSpace() || c == u'"' || c == u'<' || c == u'>';
    }

    // The first character from a position on that a predicate holds for.
    struct cursor {
        qsizetype found = -1;

        template <class Predicate>
        qsizetype next(QStringView text, qsizetype position, Predicate holds)
        {
            if (position > found) {
                found = position;
                while (found < text.size() && !holds(text[found])) {
                    ++found;
                }
            }
            return found;
        }
    };

    QStringView m_text;
    cursor m_at;
    cursor m_query;
    qsizetype m_lastScanned = 0;
    qsizetype m_lastAt = -1;
};

// Also a user name alone ("token@"). Before the first "@", a ":" has to come
// before any "/", "?" or "#": "@" in a path ("https://host/a@b") is no user
// information.
void findSchemeCredentials(QStringView text, hidden_spans &spans)
{
    if (!text.contains(u'@')) {
        return;
    }
    user_information_ends ends(text);
    // The first "/", "?", "#" or ":" from the last scheme on; schemes come in
    // order, so it only moves forward.
    qsizetype delimiter = 0;
    for (qsizetype scheme = text.indexOf("://"_L1); scheme >= 0; scheme = text.indexOf("://"_L1, scheme + 1)) {
        const qsizetype start = scheme + 3;
        const qsizetype end = ends.from(start);
        if (end <= start) {
            continue;
        }
        delimiter = std::max(delimiter, start);
        while (delimiter < text.size() && text[delimiter] != u'/' && text[delimiter] != u'?' && text[delimiter] != u'#'
               && text[delimiter] != u':') {
            ++delimiter;
        }
        if (delimiter < ends.firstAt(start) && text[delimiter] != u':') {
            continue;
        }
        spans.push_back({start, end});
    }
}

bool isUserCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' || c == u'~' || c == u'%' || c == u'+'
        || c == u'!' || c == u'$';
}

bool isHostCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'[' || c == u'_';
}

// Drive letters ("C:\x@y") and schemes ("https://") are not user names.
void findBareCredentials(QStringView text, hidden_spans &spans)
{
    if (!text.contains(u'@')) {
        return;
    }
    user_information_ends ends(text);
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        qsizetype user = colon;
        while (user > 0 && isUserCharacter(text[user - 1])) {
            --user;
        }
        if (user == colon || (user > 0 && (isPathSeparator(text[user - 1]) || text[user - 1] == u'@'
                                           || text[user - 1] == u':'))) {
            continue;
        }
        const QChar next = colon + 1 < text.size() ? text[colon + 1] : QChar();
        if (isPathSeparator(next) && (colon - user == 1 || (colon + 2 < text.size() && text[colon + 2] == u'/'))) {
            continue;
        }
        const qsizetype end = ends.from(colon + 1);
        if (end < 0 || end + 1 >= text.size() || !isHostCharacter(text[end + 1])) {
            continue;
        }
        spans.push_back({user, end});
    }
}

// The string comes in the next arguments when the command ends the text.
carried findPlainTextSecureStrings(QStringView text, hidden_spans &spans)
{
    constexpr QLatin1StringView command = "convertto-securestring"_L1;
    bool open = false;
    for (qsizetype at = indexOfFolded(text, command); at >= 0; at = indexOfFolded(text, command, at)) {
        qsizetype p = at + command.size();
        // Switches before the string ("-AsPlainText", "-Force", "-String").
        while (true) {
            while (p < text.size() && isBlank(text[p])) {
                ++p;
            }
            if (p >= text.size() || text[p] != u'-') {
                break;
            }
            while (p < text.size() && !text[p].isSpace()) {
                ++p;
            }
        }
        qsizetype begin = p;
        qsizetype end = p;
        if (p < text.size() && isQuote(text[p])) {
            begin = p + 1;
            end = text.indexOf(text[p], begin);
            end = end < 0 ? text.size() : end;
        } else {
            while (end < text.size() && !text[end].isSpace()) {
                ++end;
            }
        }
        if (end > begin) {
            spans.push_back({begin, end});
        }
        open = p == text.size();
        at = std::max(end, at + command.size());
    }
    return open ? carried::secure_string : carried::nothing;
}

// The port is a number or "*". Five fields of one or two hex digits are a MAC
// address ("--mac=00:1a:2b:3c:4d"), not a line.
void findPasswordFileLines(QStringView text, hidden_spans &spans)
{
    for (qsizetype begin = 0; begin < text.size();) {
        qsizetype end = begin;
        qsizetype colons[5] = {};
        int count = 0;
        while (end < text.size() && !text[end].isSpace()) {
            if (text[end] == u':' && (end == begin || text[end - 1] != u'\\')) {
                if (count < 5) {
                    colons[count] = end;
                }
                ++count;
            }
            ++end;
        }
        if (count == 4 && colons[0] > begin && colons[3] + 1 < end) {
            const QStringView line = text.sliced(begin, end - begin);
            const qsizetype equals = line.sliced(0, colons[0] - begin).lastIndexOf(u'=');
            const qsizetype hostStart = begin + equals + 1;
            const QStringView host = text.sliced(hostStart, colons[0] - hostStart);
            const QStringView port = text.sliced(colons[0] + 1, colons[1] - colons[0] - 1);
            const bool portLike = port == u"*" || (!port.isEmpty() && std::ranges::all_of(port, isAsciiDigit));
            const auto hexPair = [](QStringView field) {
                return !field.isEmpty() && field.size() <= 2 && isHexText(field);
            };
            const bool macLike = hexPair(host) && hexPair(port)
                && hexPair(text.sliced(colons[1] + 1, colons[2] - colons[1] - 1))
                && hexPair(text.sliced(colons[2] + 1, colons[3] - colons[2] - 1))
                && hexPair(text.sliced(colons[3] + 1, end - colons[3] - 1));
            if (portLike && !macLike && !host.isEmpty() && !std::ranges::all_of(host, isAsciiDigit)) {
                spans.push_back({colons[3] + 1, end});
            }
        }
        begin = end + 1;
    }
}

void findPuttyPrivateLines(QStringView text, hidden_spans &spans)
{
    constexpr QLatin1StringView lines = "private-lines:"_L1;
    if (const qsizetype at = indexOfFolded(text, lines); at >= 0) {
        spans.push_back({at + lines.size(), text.size()});
    }
}

bool isOracleUserCharacter(QChar c)
{
    return isAsciiLetterDigitOrUnderscore(c) || c == u'$' || c == u'#';
}

// "scott/tiger@orcl", "scott/tiger@//db:1521/svc" as a word of its own or a
// value after "=". A version or a file after "@" ("x/mod@v1.2.0",
// "img/icon@2x.png", "@scope/pkg@1.0") makes it a package or a path.
void findOracleConnectStrings(QStringView text, hidden_spans &spans)
{
    if (!text.contains(u'@')) {
        return;
    }
    for (qsizetype slash = text.indexOf(u'/'); slash >= 0; slash = text.indexOf(u'/', slash + 1)) {
        qsizetype user = slash;
        while (user > 0 && isOracleUserCharacter(text[user - 1])) {
            --user;
        }
        if (user == slash || !isAsciiLetter(text[user])
            || (user > 0 && !isBlank(text[user - 1]) && text[user - 1] != u'=')) {
            continue;
        }
        qsizetype at = slash + 1;
        while (at < text.size() && !text[at].isSpace() && text[at] != u'/' && text[at] != u'@') {
            ++at;
        }
        if (at == slash + 1 || at >= text.size() || text[at] != u'@') {
            continue;
        }
        // The password may hold "@": the last "@" before the database's
        // own "/" ends it.
        qsizetype lastAt = at;
        for (qsizetype p = at + 1; p < text.size() && !text[p].isSpace() && text[p] != u'/'; ++p) {
            lastAt = text[p] == u'@' ? p : lastAt;
        }
        // The database's first part tells it from a version or a file:
        // "orcl", "//db:1521", "(DESCRIPTION=".
        qsizetype databaseEnd = std::min(lastAt + 3, text.size());
        while (databaseEnd < text.size() && !text[databaseEnd].isSpace() && text[databaseEnd] != u'/') {
            ++databaseEnd;
        }
        const QStringView database = text.sliced(lastAt + 1, databaseEnd - lastAt - 1);
        const bool looksLikeDatabase = !database.isEmpty()
            && (isAsciiLetter(database[0]) || database.startsWith(u"//") || database[0] == u'(')
            && !(database.size() > 1 && (database[0] == u'v' || database[0] == u'V') && isAsciiDigit(database[1]));
        const qsizetype dot = database.lastIndexOf(u'.');
        const bool fileLike = dot > 0 && dot + 1 < database.size() && database.size() - dot <= 5
            && std::ranges::all_of(database.sliced(dot + 1), isAsciiLetterOrDigit) && !database.contains(u':');
        if (looksLikeDatabase && !fileLike) {
            spans.push_back({slash + 1, lastAt});
        }
        slash = lastAt;
    }
}

// The quoted text after "attribute=" at the position, blanks allowed around
// "=": its start and end, or -1.
std::pair<qsizetype, qsizetype> attributeValue(QStringView text, qsizetype at, QLatin1StringView attribute)
{
    if (!text.sliced(at).startsWith(attribute, Qt::CaseInsensitive)) {
        return {-1, -1};
    }
    qsizetype p = at + attribute.size();
    while (p < text.size() && isBlank(text[p])) {
        ++p;
    }
    if (p >= text.size() || text[p] != u'=') {
        return {-1, -1};
    }
    ++p;
    while (p < text.size() && isBlank(text[p])) {
        ++p;
    }
    if (p >= text.size() || !isQuote(text[p])) {
        return {-1, -1};
    }
    const qsizetype end = text.indexOf(text[p], p + 1);
    return end < 0 ? std::pair<qsizetype, qsizetype>{p + 1, text.size()} : std::pair<qsizetype, qsizetype>{p + 1, end};
}

void findAppSettings(QStringView text, hidden_spans &spans)
{
    for (qsizetype at = indexOfFolded(text, "key"_L1); at >= 0; at = indexOfFolded(text, "key"_L1, at + 1)) {
        if (at > 0 && isNameCharacter(text[at - 1])) {
            continue;
        }
        const auto [nameBegin, nameEnd] = attributeValue(text, at, "key"_L1);
        if (nameBegin < 0 || nameEnd >= text.size() || !isSecretName(text.sliced(nameBegin, nameEnd - nameBegin))) {
            continue;
        }
        qsizetype p = nameEnd + 1;
        while (p < text.size() && isBlank(text[p])) {
            ++p;
        }
        const auto [valueBegin, valueEnd] = attributeValue(text, p, "value"_L1);
        if (valueBegin >= 0) {
            spans.push_back({valueBegin, valueEnd});
            at = valueEnd;
        }
    }
}

// A notation that returns nothing more to the next argument.
template <void (*find)(QStringView, hidden_spans &)>
carried always(QStringView text, hidden_spans &spans)
{
    find(text, spans);
    return carried::nothing;
}

// The notations other than URL paths, in the order in which they are looked
// for; each appends what it hides and returns what goes on in the next
// argument.
constexpr struct {
    std::string_view id;
    std::string_view hides;
    std::string_view source;
    carried (*find)(QStringView text, hidden_spans &spans);
} notations[] = {
    {"telegram-bot-token", "a Telegram bot token alone: 8 to 10 digits, `:` and 35 letters, digits, `-` and `_`",
     "Telegram, \"Bot API\"", always<findBotTokens>},
    {"powershell-secure-string",
     "the string given to `ConvertTo-SecureString` (after its switches), also as the next argument",
     "Microsoft, \"ConvertTo-SecureString\"", findPlainTextSecureStrings},
    {"pgpass-line",
     "the password of a PostgreSQL password file line `host:port:db:user:password` (the port a number or `*`; "
     "not five fields of two hex digits, as a MAC address)",
     "PostgreSQL Docs, \"The Password File\"", always<findPasswordFileLines>},
    {"putty-private-lines", "the key of a PuTTY key file after `Private-Lines:`", "PuTTY manual, \"PPK file format\"", always<findPuttyPrivateLines>},
    {"json-web-token", "three base64url parts, the first starting with `eyJ`", "RFC 7519", always<findWebTokens>},
    {"basic-credentials", "`Basic` and base64 that decodes to `user:password` (`Basic` stays)", "RFC 7617", always<findBasicCredentials>},
    {"pem-private-key",
     "the body of every PEM block whose label holds `PRIVATE KEY` (RSA, EC, DSA, OpenSSH, encrypted, "
     "`PGP PRIVATE KEY BLOCK`), also when its lines come as separate arguments; its two armour lines stay",
     "RFC 7468, RFC 4880", findPrivateKeys},
    {"url-user-information",
     "`user:password@` after a scheme (also a user name alone), up to the last `@` before the query",
     "RFC 3986, \"User Information\"", always<findSchemeCredentials>},
    {"bare-user-information", "`user:password@host` without a scheme (`admin:pw@db:5432`)",
     "RFC 3986, \"User Information\"", always<findBareCredentials>},
    {"oracle-connect-string",
     "the password of `user/password@database` standing alone (not a version or a file after `@`)",
     "Oracle, \"SQL*Plus User's Guide\" (CONNECT)", always<findOracleConnectStrings>},
    {"dotnet-app-setting", "the `value` of `<add key=\"…\" value=\"…\"/>` whose key names a secret",
     "Microsoft, \"appSettings element\"", always<findAppSettings>},
};

} // namespace

std::vector<rule_description> notationRules()
{
    std::vector<rule_description> rules;
    for (const secret_url_path &url : secretUrlPaths) {
        rules.push_back({std::string(url.id), rule_kind::notation,
                         "the path after `" + std::string(url.path.data(), std::size_t(url.path.size())) + "`",
                         std::string(url.source)});
    }
    for (const auto &notation : notations) {
        rules.push_back(
            {std::string(notation.id), rule_kind::notation, std::string(notation.hides), std::string(notation.source)});
    }
    return rules;
}

carry findNotations(QStringView text, const rule_choice &choice, hidden_spans &spans, hidden_spans &blocks)
{
    findSecretUrlPaths(text, choice, spans);
    carry next;
    for (const auto &notation : notations) {
        if (!choice.runs(notation.id)) {
            continue;
        }
        if (const carried goesOn = notation.find(text, spans); goesOn != carried::nothing) {
            next = {goesOn, notation.id};
        }
    }
    // Whatever rules run: no name is looked for inside a key block.
    hidden_spans bodies;
    findPrivateKeyBlocks(text, bodies, blocks);
    return next;
}

qsizetype continueNotation(QStringView text, const carry &from, hidden_spans &spans, carry &next)
{
    next = {};
    if (from.what == carried::key_lines) {
        // Lines of base64 up to the end line; anything else is an argument of
        // its own, and the key was cut short.
        const qsizetype footer = endLine(text, 0).first;
        const QStringView lines = footer < 0 ? text : text.sliced(0, footer);
        if (!std::ranges::all_of(lines, [](QChar c) { return isBase64OrPadding(c) || c.isSpace(); })) {
            return 0;
        }
        spans.push_back({0, lines.size()});
        if (footer < 0) {
            next = from;
            return text.size();
        }
        return footer;
    }
    // A secure string's switches pass; the first other argument is the string.
    if (text.startsWith(u'-')) {
        next = from;
    } else {
        spans.push_back({0, text.size()});
    }
    return text.size();
}

} // namespace utils::detail
