// Secrets in command-line arguments: values after the names of secrets, and
// values that tell what they are by their shape, wherever they stand.

#include "utils/detail/redaction_text.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

// Words that name a secret as the last word of a name: "--secret",
// "AWS_SECRET_ACCESS_KEY" (see keyWords), "db.password", "accessToken".
constexpr QLatin1StringView secretWords[] = {
    "token"_L1,     "tokens"_L1,     "password"_L1,      "passwords"_L1,  "passwd"_L1,    "pwd"_L1,
    "pass"_L1,      "passphrase"_L1, "sshpass"_L1,       "secret"_L1,     "secrets"_L1,   "credential"_L1,
    "credentials"_L1, "creds"_L1,    "auth"_L1,          "authorization"_L1, "bearer"_L1, "session"_L1,
    "sessid"_L1,    "sessionid"_L1,  "cookie"_L1,        "cookies"_L1,    "apikey"_L1,    "apikeys"_L1,
    "privatekey"_L1, "secretkey"_L1, "accesskey"_L1,     "signature"_L1,  "sig"_L1,       "bindpw"_L1,
    "webhook"_L1,
};

// Secret words that also end a last word written as one ("accesstoken",
// "PGPASSWORD", "PHPSESSID"). Short words that end ordinary words ("bypass",
// "oauth", "obsession") are not among them.
constexpr QLatin1StringView secretWordEnds[] = {
    "token"_L1,  "tokens"_L1, "password"_L1, "passwd"_L1,  "passphrase"_L1,    "secret"_L1,
    "apikey"_L1, "sessid"_L1, "sessionid"_L1, "cookie"_L1, "authorization"_L1, "signature"_L1,
};

// Words that name a secret as the last word after another word of the name:
// "AZURE_STORAGE_KEY", "GITLAB_PAT", "SERVICE_PASS", "SONAR_LOGIN". Alone they
// stay readable ("--key=name", "--login=ana").
constexpr QLatin1StringView keyWords[] = {
    "key"_L1, "keys"_L1, "pat"_L1, "tkn"_L1, "pass"_L1, "pwd"_L1, "login"_L1,
};

// Words before a key word that make it no secret ("--public-key").
constexpr QLatin1StringView publicKeyWords[] = {
    "public"_L1, "pub"_L1, "sort"_L1, "primary"_L1, "foreign"_L1, "partition"_L1, "hot"_L1,
};

// "key" after a word that ends in one of these also across blanks ("Private
// Key: ", "api key = ").
constexpr QLatin1StringView keyQualifiers[] = {
    "api"_L1,     "access"_L1, "private"_L1, "secret"_L1,  "signing"_L1,
    "encryption"_L1, "master"_L1, "client"_L1, "account"_L1, "license"_L1,
};

// Last words that name a part of the value of the word before them, which
// then decides: "SESSION_ID", "--auth-header", "password_hash".
constexpr QLatin1StringView partWords[] = {
    "id"_L1, "value"_L1, "string"_L1, "data"_L1, "header"_L1, "hash"_L1, "b64"_L1, "base64"_L1, "hex"_L1,
};

// First words that make the name a setting about secrets: "--no-password",
// "--max-tokens".
constexpr QLatin1StringView settingWords[] = {"no"_L1, "max"_L1, "min"_L1, "num"_L1};

// Names of secrets only as a whole name in a URL query: "?key=", "&code=".
constexpr QLatin1StringView queryNames[] = {"key"_L1, "code"_L1};

bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// What opens a URL query or fragment parameter.
bool opensParameter(QChar c)
{
    return c == u'?' || c == u'&' || c == u'#';
}

bool isOneOf(QStringView word, std::span<const QLatin1StringView> words)
{
    return std::ranges::any_of(words, [word](QLatin1StringView w) {
        return word.size() == w.size() && word.compare(w, Qt::CaseInsensitive) == 0;
    });
}

bool endsWithOneOf(QStringView word, std::span<const QLatin1StringView> ends)
{
    return std::ranges::any_of(ends, [word](QLatin1StringView e) {
        return word.size() >= e.size() && word.endsWith(e, Qt::CaseInsensitive);
    });
}

struct word {
    qsizetype begin;
    qsizetype end;
};

// Runs of letters and digits, split where a lower-case letter or a digit is
// followed by a capital ("secretKey", "X509Certificate" as "X509" and
// "Certificate").
std::vector<word> wordsOf(QStringView text)
{
    std::vector<word> words;
    qsizetype begin = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inWord = i < text.size() && text[i].isLetterOrNumber();
        const bool caseChange = inWord && begin >= 0 && text[i].isUpper()
            && (text[i - 1].isLower() || text[i - 1].isDigit());
        if (begin >= 0 && (!inWord || caseChange)) {
            words.push_back({begin, i});
            begin = -1;
        }
        if (inWord && begin < 0) {
            begin = i;
        }
    }
    return words;
}

// Whether only separators of words lie between two words of one name.
bool joined(QStringView text, const word &first, const word &second)
{
    const QStringView gap = text.sliced(first.end, second.begin - first.end);
    return std::ranges::all_of(gap, [](QChar c) { return c == u'-' || c == u'_' || c == u'.' || isBlank(c); });
}

QStringView spelling(QStringView text, const word &w)
{
    return text.sliced(w.begin, w.end - w.begin);
}

// The one rule for names: the last word of the name decides, after part words
// ("_ID", "-header") and "url" after "webhook". It names a secret when it is a
// secret word or a word written as one that ends in one, or when it is a key
// word after another word of the name that does not make it public. A name
// whose first word is a setting word is none. The words of the name are
// [first, last].
bool namesSecret(QStringView text, const std::vector<word> &words, std::size_t first, std::size_t last)
{
    const auto is = [&](std::size_t index, std::span<const QLatin1StringView> list) {
        return isOneOf(spelling(text, words[index]), list);
    };
    while (last > first
           && (is(last, partWords)
               || (is(last, std::array{"url"_L1, "uri"_L1}) && is(last - 1, std::array{"webhook"_L1})))) {
        --last;
    }
    if (last > first && is(first, settingWords)) {
        return false;
    }
    const QStringView lastWord = spelling(text, words[last]);
    if (isOneOf(lastWord, secretWords) || endsWithOneOf(lastWord, secretWordEnds)) {
        return true;
    }
    if (!is(last, keyWords)) {
        return false;
    }
    if (last > first) {
        return !is(last - 1, publicKeyWords);
    }
    // "Private Key": a word before the name, joined by blanks.
    return last > 0 && is(last, std::array{"key"_L1, "keys"_L1}) && joined(text, words[last - 1], words[last])
        && endsWithOneOf(spelling(text, words[last - 1]), keyQualifiers);
}

// The end of a quoted value whose opening quote (with the backslashes that
// escape it, in JSON inside a string) is open; -1 when it is not closed.
qsizetype closingQuote(QStringView text, qsizetype from, QStringView open)
{
    if (open.size() == 1) {
        for (qsizetype i = from; i < text.size(); ++i) {
            if (text[i] == u'\\') {
                ++i;
            } else if (text[i] == open[0]) {
                return i;
            }
        }
        return -1;
    }
    return text.indexOf(open, from);
}

// The end of a JSON object or array that opens at the position: the character
// after its closing bracket, or the end of the text.
qsizetype afterBrackets(QStringView text, qsizetype at)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = at; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == u'\\') {
                ++i;
            } else if (c == u'"') {
                inString = false;
            }
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'{' || c == u'[') {
            ++depth;
        } else if ((c == u'}' || c == u']') && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

enum class name_context {
    // On a command line: the value runs to the end of the argument.
    plain,
    // After "?", "&" or "#": the value ends where the next parameter starts.
    url_parameter,
    // In quotes, as in JSON: the value is a string, a number or an object.
    quoted,
};

// The end of a value without quotes: the end of the argument on a command
// line, the next parameter in a URL, the next member or a quote in JSON. The
// last end found is kept: every value that starts before it ends there too,
// so that names inside a value do not scan the rest of the text again.
class value_ends {
public:
    explicit value_ends(QStringView text)
        : m_text(text)
    {
    }

    qsizetype from(qsizetype position, name_context context)
    {
        if (context == name_context::plain) {
            return m_text.size();
        }
        found &last = context == name_context::url_parameter ? m_url : m_quoted;
        if (position < last.from || position > last.end) {
            last.from = position;
            last.end = position;
            while (last.end < m_text.size() && !ends(m_text[last.end], context)) {
                ++last.end;
            }
        }
        return last.end;
    }

private:
    static bool ends(QChar c, name_context context)
    {
        if (c.isSpace() || isQuote(c)) {
            return true;
        }
        return context == name_context::url_parameter ? c == u'&' || c == u'#' || c == u'<' || c == u'>'
                                                      : c == u',' || c == u'}' || c == u']';
    }

    struct found {
        qsizetype from = -1;
        qsizetype end = -1;
    };
    QStringView m_text;
    found m_url;
    found m_quoted;
};

struct found_value {
    hidden_span hidden;
    // Where the search for further names goes on: after a quoted value or a
    // JSON object, which are hidden whole, otherwise inside the value, whose
    // end is a guess.
    qsizetype resume = 0;
    // The name ends the text: its value is the next argument.
    bool nextArgument = false;
};

// The value after a secret's name that runs from nameStart to nameEnd, or
// nothing when no separator follows (the word was part of a path or a longer
// word). The name and its separator stay; so do the quotes around a value.
// A name that is the whole text but for blanks, dashes and its separator
// ("--password", "Private Key:") is bare: only such a name hides the next
// argument, not a path or a value that ends with one.
std::optional<found_value> valueAfterName(QStringView text, qsizetype nameStart, qsizetype nameEnd, bool equalsOnly,
                                          bool bare, value_ends &ends)
{
    const qsizetype n = text.size();
    const QChar before = nameStart > 0 ? text[nameStart - 1] : QChar();
    const name_context context = opensParameter(before) ? name_context::url_parameter
        : isQuote(before)                               ? name_context::quoted
                                                        : name_context::plain;
    if (nameEnd == n) {
        return equalsOnly || !bare ? std::nullopt : std::optional<found_value>({{n, n}, n, true});
    }
    if (before == u'<' && text[nameEnd] == u'>') {
        // An XML element: "<Password>...</Password>".
        const qsizetype end = text.indexOf(u'<', nameEnd + 1);
        return found_value{{nameEnd + 1, end < 0 ? n : end}, end < 0 ? n : end, false};
    }
    qsizetype p = nameEnd;
    if (context == name_context::quoted) {
        while (p < n && text[p] == u'\\') {
            ++p;
        }
        p = p < n && text[p] == before ? p + 1 : nameEnd;
    }
    while (p < n && isBlank(text[p])) {
        ++p;
    }
    qsizetype start = 0;
    if (p < n && (text[p] == u'=' || (!equalsOnly && text[p] == u':'))) {
        start = p + 1;
    } else if (!equalsOnly && context != name_context::url_parameter && text[nameEnd].isSpace()) {
        start = nameEnd + 1;
    } else {
        return std::nullopt;
    }
    if (context == name_context::url_parameter) {
        // A blank ends a parameter: what follows is no part of its value.
        return found_value{{start, ends.from(start, context)}, start, false};
    }

    qsizetype v = start;
    while (v < n && text[v].isSpace()) {
        ++v;
    }
    if (v == n) {
        return found_value{{start, n}, n, bare};
    }
    qsizetype quote = v;
    while (quote < n && text[quote] == u'\\') {
        ++quote;
    }
    if (quote < n && isQuote(text[quote])) {
        const QStringView open = text.sliced(v, quote + 1 - v);
        if (const qsizetype close = closingQuote(text, quote + 1, open); close >= 0) {
            return found_value{{quote + 1, close}, close + open.size(), false};
        }
        return found_value{{start, n}, n, false};
    }
    if (context == name_context::quoted && (text[v] == u'{' || text[v] == u'[')) {
        const qsizetype end = afterBrackets(text, v);
        return found_value{{start, end}, end, false};
    }
    return found_value{{start, ends.from(v, context)}, v, false};
}

// Values after the names of secrets; returns whether the text is the bare
// name of one. Words inside the blocks (sorted) are no names ("PRIVATE KEY"
// in a PEM line).
bool findNamedValues(QStringView text, const hidden_spans &blocks, hidden_spans &spans)
{
    const std::vector<word> words = wordsOf(text);
    value_ends ends(text);
    // Up to here the text holds only names and blanks.
    const qsizetype namesUpTo = std::ranges::find_if(text, [](QChar c) { return !isNameCharacter(c) && !isBlank(c); })
        - text.begin();
    qsizetype resume = 0;
    // The run of name characters around the current word ("--secret-key"),
    // and its first word.
    qsizetype nameStart = 0;
    qsizetype nameEnd = 0;
    std::size_t firstWord = 0;
    std::size_t block = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const word &w = words[i];
        while (block < blocks.size() && blocks[block].end <= w.begin) {
            ++block;
        }
        if (w.begin >= nameEnd) {
            for (nameStart = w.begin; nameStart > nameEnd && isNameCharacter(text[nameStart - 1]); --nameStart) {
            }
            for (nameEnd = w.end; nameEnd < text.size() && isNameCharacter(text[nameEnd]); ++nameEnd) {
            }
            firstWord = i;
        }
        // The name is judged at its last word.
        if (w.begin < resume || (block < blocks.size() && w.begin >= blocks[block].begin)
            || (i + 1 < words.size() && words[i + 1].begin < nameEnd)) {
            continue;
        }
        const bool queryName = nameStart == w.begin && nameEnd == w.end && nameStart > 0
            && opensParameter(text[nameStart - 1]) && isOneOf(spelling(text, w), queryNames);
        if (!queryName && !namesSecret(text, words, firstWord, i)) {
            continue;
        }
        const std::optional<found_value> value =
            valueAfterName(text, nameStart, nameEnd, queryName, namesUpTo >= nameStart, ends);
        if (!value) {
            continue;
        }
        spans.push_back(value->hidden);
        if (value->nextArgument) {
            return true;
        }
        resume = value->resume;
    }
    return false;
}

bool isAlnum(QChar c)
{
    return isAsciiLetterOrDigit(c);
}
bool isAlnumOrUnderscore(QChar c)
{
    return isAsciiLetterOrDigit(c) || c == u'_';
}
bool isAlnumOrDash(QChar c)
{
    return isAsciiLetterOrDigit(c) || c == u'-';
}
bool isBase64UrlCharacter(QChar c)
{
    return isAsciiLetterOrDigit(c) || c == u'-' || c == u'_';
}
bool isUpperOrDigit(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool isBase64UrlOrDot(QChar c)
{
    return isBase64UrlCharacter(c) || c == u'.';
}
bool isBase64OrPadding(QChar c)
{
    return isAsciiLetterOrDigit(c) || c == u'+' || c == u'/' || c == u'=';
}

// A token that its issuer marks with a prefix, hidden whole. Each row follows
// the issuer's documented format; the bodies may be longer than documented.
struct token_shape {
    QLatin1StringView prefix;
    bool (*bodyCharacter)(QChar);
    qsizetype minimumBody;
    // 0: any length from the minimum on.
    qsizetype exactBody;
    // Short words after the prefix ("sk-SK") are no keys.
    bool needsDigit;
};

constexpr token_shape tokenShapes[] = {
    {"ghp_"_L1, isAlnum, 20, 0, false}, // GitHub: classic, OAuth, user, server, refresh, fine-grained
    {"gho_"_L1, isAlnum, 20, 0, false},
    {"ghu_"_L1, isAlnum, 20, 0, false},
    {"ghs_"_L1, isAlnumOrUnderscore, 20, 0, false},
    {"ghr_"_L1, isAlnum, 20, 0, false},
    {"github_pat_"_L1, isAlnumOrUnderscore, 20, 0, false},
    {"glpat-"_L1, isBase64UrlCharacter, 20, 0, false}, // GitLab: personal, deploy, runner, trigger, feed, ...
    {"gldt-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glrt-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glptt-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glft-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glimt-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glsoat-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glcbt-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"gloas-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"glagent-"_L1, isBase64UrlCharacter, 20, 0, false},
    {"xoxb-"_L1, isAlnumOrDash, 10, 0, false}, // Slack: bot, user, app, refresh, ...
    {"xoxp-"_L1, isAlnumOrDash, 10, 0, false},
    {"xoxa-"_L1, isAlnumOrDash, 10, 0, false},
    {"xoxr-"_L1, isAlnumOrDash, 10, 0, false},
    {"xoxs-"_L1, isAlnumOrDash, 10, 0, false},
    {"xoxo-"_L1, isAlnumOrDash, 10, 0, false},
    {"xoxe-"_L1, isAlnumOrDash, 10, 0, false},
    {"xoxe.xoxp-"_L1, isAlnumOrDash, 10, 0, false},
    {"xapp-"_L1, isAlnumOrDash, 10, 0, false},
    {"sk-"_L1, isBase64UrlCharacter, 20, 0, true}, // OpenAI, Anthropic and kin
    {"sk_live_"_L1, isAlnum, 20, 0, false}, // Stripe: secret, restricted, webhook signing
    {"sk_test_"_L1, isAlnum, 20, 0, false},
    {"rk_live_"_L1, isAlnum, 20, 0, false},
    {"rk_test_"_L1, isAlnum, 20, 0, false},
    {"whsec_"_L1, isAlnum, 20, 0, false},
    {"npm_"_L1, isAlnumOrUnderscore, 30, 0, false}, // npm
    {"SG."_L1, isBase64UrlOrDot, 40, 0, false},      // SendGrid
    {"SK"_L1, isHexDigit, 32, 32, false},            // Twilio API keys
    {"hvs."_L1, isBase64UrlCharacter, 24, 0, false}, // HashiCorp Vault: service, batch, recovery
    {"hvb."_L1, isBase64UrlCharacter, 24, 0, false},
    {"hvr."_L1, isBase64UrlCharacter, 24, 0, false},
    {"AKIA"_L1, isUpperOrDigit, 16, 16, false}, // AWS access key ids and other unique ids
    {"ASIA"_L1, isUpperOrDigit, 16, 16, false},
    {"AGPA"_L1, isUpperOrDigit, 16, 16, false},
    {"AIDA"_L1, isUpperOrDigit, 16, 16, false},
    {"AROA"_L1, isUpperOrDigit, 16, 16, false},
    {"AIza"_L1, isBase64UrlCharacter, 35, 0, false}, // Google API keys
    {"shpat_"_L1, isAlnum, 32, 0, false},            // Shopify
    {"shpss_"_L1, isAlnum, 32, 0, false},
    {"shpca_"_L1, isAlnum, 32, 0, false},
    {"shppa_"_L1, isAlnum, 32, 0, false},
    {"lin_api_"_L1, isAlnumOrUnderscore, 32, 0, false}, // Linear
    {"hf_"_L1, isLetter, 30, 0, false},                 // Hugging Face
    {"gsk_"_L1, isAlnum, 40, 0, false},                 // Groq
    {"ntn_"_L1, isAlnum, 40, 0, false},                 // Notion
    {"ops_"_L1, isBase64OrPadding, 50, 0, false},       // 1Password service accounts
    {"dckr_pat_"_L1, isBase64UrlCharacter, 20, 0, false}, // Docker
    {"figd_"_L1, isBase64UrlCharacter, 40, 0, false},     // Figma
    {"glc_"_L1, isBase64OrPadding, 32, 0, false},         // Grafana
    {"glsa_"_L1, isAlnumOrUnderscore, 32, 0, false},
    {"cfk_"_L1, isAlnum, 40, 0, false}, // Cloudflare
    {"cfut_"_L1, isAlnum, 40, 0, false},
    {"cfat_"_L1, isAlnum, 40, 0, false},
    {"tskey-"_L1, isBase64UrlCharacter, 24, 0, false}, // Tailscale
    {"vcp_"_L1, isAlnum, 20, 0, false},                // Vercel
    {"vci_"_L1, isAlnum, 20, 0, false},
    {"vca_"_L1, isAlnum, 20, 0, false},
    {"vcr_"_L1, isAlnum, 20, 0, false},
    {"vck_"_L1, isAlnum, 20, 0, false},
    {"dapi"_L1, isHexDigit, 32, 0, false}, // Databricks
};

// The characters that a prefix starts with, to pass over the rest at once.
constexpr std::array<bool, 128> prefixStarts = [] {
    std::array<bool, 128> starts{};
    for (const token_shape &shape : tokenShapes) {
        starts[std::size_t(shape.prefix.data()[0])] = true;
    }
    return starts;
}();

void findPrefixedTokens(QStringView text, hidden_spans &spans)
{
    // Where the body that a shape last rejected ends: a prefix inside that body
    // ("sk-sk-sk-...") starts a shorter one with fewer digits, rejected too.
    qsizetype rejectedUpTo[std::size(tokenShapes)] = {};
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t first = text[at].unicode();
        if (first >= prefixStarts.size() || !prefixStarts[first] || (at > 0 && text[at - 1].isLetterOrNumber())) {
            continue;
        }
        for (std::size_t s = 0; s < std::size(tokenShapes); ++s) {
            const token_shape &shape = tokenShapes[s];
            if (char16_t(shape.prefix.front().unicode()) != first || at < rejectedUpTo[s] || !text.sliced(at).startsWith(shape.prefix)) {
                continue;
            }
            const qsizetype body = at + shape.prefix.size();
            qsizetype end = body;
            bool digit = false;
            while (end < text.size() && shape.bodyCharacter(text[end])) {
                digit = digit || text[end].isDigit();
                ++end;
            }
            const qsizetype length = end - body;
            if (length >= shape.minimumBody && (shape.exactBody == 0 || length == shape.exactBody)
                && (digit || !shape.needsDigit)) {
                spans.push_back({at, end});
                at = end - 1;
                break;
            }
            rejectedUpTo[s] = end;
        }
    }
}

// URLs whose path is the secret: webhooks of Slack, Discord and Teams, and a
// Telegram bot's token. The part that names the service stays.
constexpr QLatin1StringView secretUrlPaths[] = {
    "hooks.slack.com/services/"_L1,    "hooks.slack.com/workflows/"_L1, "hooks.slack.com/triggers/"_L1,
    "discord.com/api/webhooks/"_L1,    "discordapp.com/api/webhooks/"_L1, "webhook.office.com/webhookb2/"_L1,
    "outlook.office.com/webhook/"_L1, "api.telegram.org/bot"_L1,
};

void findSecretUrlPaths(QStringView text, hidden_spans &spans)
{
    for (const QLatin1StringView path : secretUrlPaths) {
        for (qsizetype at = indexOfFolded(text, path); at >= 0; at = indexOfFolded(text, path, at)) {
            const qsizetype begin = at + path.size();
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

// A Telegram bot token without its URL: the bot's number, ":" and 35
// characters ("123456789:AAE...").
void findBotTokens(QStringView text, hidden_spans &spans)
{
    constexpr qsizetype secretLength = 35;
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        qsizetype begin = colon;
        while (begin > 0 && colon - begin < 11 && text[begin - 1].isDigit()) {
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

// A JSON web token: three base64url parts, the header starting with "eyJ",
// the encoded '{"'.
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

bool isBase64Character(QChar c)
{
    return isAsciiLetterOrDigit(c) || c == u'+' || c == u'/';
}

// "Basic <base64 of user:password>", the credentials of HTTP basic
// authentication; "Basic" stays. Other words after "basic" do not decode to a
// pair with a colon.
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

// The body of a PEM private key block, up to its end line or the end of the
// text; the begin and end lines stay. Returns the whole blocks with those lines.
hidden_spans findPrivateKeyBlocks(QStringView text, hidden_spans &spans)
{
    hidden_spans blocks;
    for (qsizetype at = text.indexOf("-----BEGIN "_L1); at >= 0; at = text.indexOf("-----BEGIN "_L1, at + 1)) {
        const qsizetype headerEnd = labelEnd(text, at + 11);
        if (headerEnd < 0 || !text.sliced(at, headerEnd - at).contains("PRIVATE KEY"_L1)) {
            continue;
        }
        const qsizetype body = headerEnd + 5;
        qsizetype end = text.size();
        qsizetype blockEnd = end;
        for (qsizetype footer = text.indexOf("-----END "_L1, body); footer >= 0;
             footer = text.indexOf("-----END "_L1, footer + 1)) {
            if (const qsizetype footerEnd = labelEnd(text, footer + 9); footerEnd >= 0) {
                end = footer;
                blockEnd = footerEnd + 5;
                break;
            }
        }
        spans.push_back({body, end});
        blocks.push_back({at, blockEnd});
        at = end;
    }
    return blocks;
}

// Where user information that starts at a position ends, worked out for all
// positions at once, so that no "://" or ":" scans the rest of a long text
// again. User information reaches up to a blank or a character that a URL
// never holds unencoded, and ends at the last "@" before the query, so that
// "@", "/" and "#" in a password stay hidden.
class user_information_ends {
public:
    explicit user_information_ends(QStringView text)
        : m_firstAt(std::size_t(text.size()) + 1, -1)
        , m_queryOrLimit(std::size_t(text.size()) + 1, text.size())
        , m_lastAt(std::size_t(text.size()), -1)
    {
        for (qsizetype i = text.size() - 1; i >= 0; --i) {
            const QChar c = text[i];
            const auto at = std::size_t(i);
            if (c.isSpace() || c == u'"' || c == u'<' || c == u'>') {
                m_queryOrLimit[at] = i;
            } else {
                m_firstAt[at] = c == u'@' ? i : m_firstAt[at + 1];
                m_queryOrLimit[at] = c == u'?' ? i : m_queryOrLimit[at + 1];
            }
        }
        for (qsizetype i = 0; i < text.size(); ++i) {
            m_lastAt[std::size_t(i)] = text[i] == u'@' ? i : (i > 0 ? m_lastAt[std::size_t(i - 1)] : -1);
        }
    }

    // The first "@" from the position on within the reach, or -1.
    qsizetype firstAt(qsizetype position) const
    {
        return m_firstAt[std::size_t(position)];
    }

    // The "@" that ends user information starting at the position, or -1.
    qsizetype from(qsizetype position) const
    {
        const qsizetype first = m_firstAt[std::size_t(position)];
        return first < 0 ? -1 : m_lastAt[std::size_t(m_queryOrLimit[std::size_t(first)] - 1)];
    }

private:
    // The first "@" from a position on within the reach, or -1.
    std::vector<qsizetype> m_firstAt;
    // The first "?" from a position on, or the end of the reach.
    std::vector<qsizetype> m_queryOrLimit;
    // The last "@" up to a position, or -1.
    std::vector<qsizetype> m_lastAt;
};

// "user:password@" after a URL scheme, also a user name alone ("token@").
// Before the first "@", a ":" has to come before any "/", "?" or "#": "@" in a
// path ("https://host/a@b") is no user information.
void findSchemeCredentials(QStringView text, const user_information_ends &ends, hidden_spans &spans)
{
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

// "user:password@host" without a scheme ("admin:pw@db:5432"). Drive letters
// ("C:\x@y") and schemes ("https://") are not user names.
void findBareCredentials(QStringView text, const user_information_ends &ends, hidden_spans &spans)
{
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        qsizetype user = colon;
        while (user > 0 && isUserCharacter(text[user - 1])) {
            --user;
        }
        if (user == colon || (user > 0 && (text[user - 1] == u'/' || text[user - 1] == u'\\' || text[user - 1] == u'@'
                                           || text[user - 1] == u':'))) {
            continue;
        }
        const QChar next = colon + 1 < text.size() ? text[colon + 1] : QChar();
        if ((next == u'/' || next == u'\\')
            && (colon - user == 1 || (colon + 2 < text.size() && text[colon + 2] == u'/'))) {
            continue;
        }
        const qsizetype end = ends.from(colon + 1);
        if (end < 0 || end + 1 >= text.size() || !isHostCharacter(text[end + 1])) {
            continue;
        }
        spans.push_back({user, end});
    }
}

// PowerShell's "ConvertTo-SecureString '...' -AsPlainText": the string that it
// is given is the secret, with or without "-String" before it.
void findPlainTextSecureStrings(QStringView text, hidden_spans &spans)
{
    constexpr QLatin1StringView command = "convertto-securestring"_L1;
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
        at = std::max(end, at + command.size());
    }
}

// A line of a PostgreSQL password file: "host:port:database:user:password";
// the port is a number or "*". The last field is hidden.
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
            const QStringView host = text.sliced(begin, colons[0] - begin);
            const QStringView port = text.sliced(colons[0] + 1, colons[1] - colons[0] - 1);
            const bool portLike = port == u"*"
                || (!port.isEmpty() && std::ranges::all_of(port, [](QChar c) { return c.isDigit(); }));
            if (portLike && !std::ranges::all_of(host, [](QChar c) { return c.isDigit(); })) {
                spans.push_back({colons[3] + 1, end});
            }
        }
        begin = end + 1;
    }
}

// The key of a PuTTY key file, after "Private-Lines:", up to the end.
void findPuttyPrivateLines(QStringView text, hidden_spans &spans)
{
    constexpr QLatin1StringView lines = "private-lines:"_L1;
    if (const qsizetype at = indexOfFolded(text, lines); at >= 0) {
        spans.push_back({at + lines.size(), text.size()});
    }
}

} // namespace

bool findSecrets(QStringView text, hidden_spans &spans)
{
    findPrefixedTokens(text, spans);
    findSecretUrlPaths(text, spans);
    findBotTokens(text, spans);
    findPlainTextSecureStrings(text, spans);
    findPasswordFileLines(text, spans);
    findPuttyPrivateLines(text, spans);
    findWebTokens(text, spans);
    findBasicCredentials(text, spans);
    const hidden_spans blocks = findPrivateKeyBlocks(text, spans);
    if (text.contains(u'@')) {
        const user_information_ends ends(text);
        findSchemeCredentials(text, ends, spans);
        findBareCredentials(text, ends, spans);
    }
    return findNamedValues(text, blocks, spans);
}

} // namespace utils::detail
