// The names of secrets and their values: the word lists and the one rule
// that judges a name by its last word, on a command line, in a URL query, in
// JSON and in XML.

#include "utils/detail/redaction_characters.h"
#include "utils/detail/redaction_rules.h"

#include <algorithm>
#include <optional>
#include <span>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

// Words that name a secret as the last word of a name: "--secret",
// "AWS_SECRET_ACCESS_KEY" (see keyWords), "db.password", "accessToken",
// "--pin", and the licence keys that setups take ("PIDKEY", "SERIALNUMBER").
constexpr QLatin1StringView secretWords[] = {
    "token"_L1,       "tokens"_L1,       "password"_L1,      "passwords"_L1,     "passwd"_L1,     "pwd"_L1,
    "pw"_L1,          "pass"_L1,         "passphrase"_L1,    "sshpass"_L1,       "secret"_L1,     "secrets"_L1,
    "credential"_L1,  "credentials"_L1,  "creds"_L1,         "auth"_L1,          "authorization"_L1, "bearer"_L1,
    "session"_L1,     "sessid"_L1,       "sessionid"_L1,     "cookie"_L1,        "cookies"_L1,    "apikey"_L1,
    "apikeys"_L1,     "privatekey"_L1,   "secretkey"_L1,     "accesskey"_L1,     "signature"_L1,  "sig"_L1,
    "bindpw"_L1,      "webhook"_L1,      "pin"_L1,           "otp"_L1,           "serial"_L1,     "serialnumber"_L1,
    "pidkey"_L1,      "productkey"_L1,   "licensekey"_L1,    "licencekey"_L1,
};

// Secret words that also end a last word written as one ("accesstoken",
// "PGPASSWORD", "PHPSESSID", "PRODUCTKEY"). Short words that end ordinary
// words ("bypass", "oauth", "obsession") are not among them.
constexpr QLatin1StringView secretWordEnds[] = {
    "token"_L1,     "tokens"_L1,        "password"_L1,   "passwd"_L1,     "passphrase"_L1, "secret"_L1,
    "apikey"_L1,    "sessid"_L1,        "sessionid"_L1,  "cookie"_L1,     "authorization"_L1, "signature"_L1,
    "productkey"_L1, "licensekey"_L1,   "licencekey"_L1, "serialnumber"_L1,
};

// Short secret words that end a word written as one only after one of these
// ("--dbpass", "--adminpass", "ROOTPW"): "bypass" and "compass" stay.
constexpr QLatin1StringView shortSecretEnds[] = {"pass"_L1, "pw"_L1, "pwd"_L1};
constexpr QLatin1StringView shortSecretOwners[] = {
    "db"_L1,   "admin"_L1, "root"_L1,  "user"_L1,  "master"_L1, "sql"_L1,   "mysql"_L1,   "pg"_L1,
    "ftp"_L1,  "smtp"_L1,  "mail"_L1,  "proxy"_L1, "ldap"_L1,   "bind"_L1,  "app"_L1,     "svc"_L1,
    "sa"_L1,   "sys"_L1,   "login"_L1, "api"_L1,   "vnc"_L1,    "wifi"_L1,  "keystore"_L1, "store"_L1,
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

// Key words that also follow a qualifier across blanks, and the qualifiers
// that they follow: a word that ends in one ("Private Key: ", "api key = ").
constexpr QLatin1StringView blankKeyWords[] = {"key"_L1, "keys"_L1};
constexpr QLatin1StringView keyQualifiers[] = {
    "api"_L1,        "access"_L1, "private"_L1, "secret"_L1,  "signing"_L1,
    "encryption"_L1, "master"_L1, "client"_L1,  "account"_L1, "license"_L1,
};

// Last words that name a part of the value of the word before them, which
// then decides: "SESSION_ID", "--auth-header", "password_hash".
constexpr QLatin1StringView partWords[] = {
    "id"_L1, "value"_L1, "string"_L1, "data"_L1, "header"_L1, "hash"_L1, "b64"_L1, "base64"_L1, "hex"_L1,
};

// Last words that are a part only after a certain word: "WEBHOOK_URL",
// "SERIAL_NUMBER".
struct qualified_part {
    QLatin1StringView before;
    QLatin1StringView part;
};
constexpr qualified_part qualifiedParts[] = {
    {"webhook"_L1, "url"_L1},
    {"webhook"_L1, "uri"_L1},
    {"serial"_L1, "number"_L1},
    {"serial"_L1, "no"_L1},
};

// First words that make the name a setting about secrets: "--no-password",
// "--max-tokens".
constexpr QLatin1StringView settingWords[] = {"no"_L1, "max"_L1, "min"_L1, "num"_L1};

// First words that make a bare name a switch that takes no value:
// "--skip-auth", "--ask-password", "--remember-password". Their own value, when
// given after "=", is still hidden.
constexpr QLatin1StringView switchWords[] = {
    "skip"_L1,   "ask"_L1,    "use"_L1,     "remember"_L1, "prompt"_L1, "save"_L1,  "store"_L1,
    "enable"_L1, "disable"_L1, "allow"_L1,  "require"_L1,  "show"_L1,   "hide"_L1,  "forget"_L1,
    "reset"_L1,  "clear"_L1,  "with"_L1,    "without"_L1,  "keep"_L1,   "check"_L1, "verify"_L1,
    "validate"_L1, "generate"_L1, "rotate"_L1, "change"_L1, "read"_L1,
};

// Names of secrets only as a whole name in a URL query: "?key=", "&code=".
constexpr QLatin1StringView queryNames[] = {"key"_L1, "code"_L1};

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

// The words of a name that the rule looks at: the first and the last ones.
constexpr std::size_t keptWords = 16;

// Runs of letters and digits in [begin, end), split where a lower-case letter
// or a digit is followed by a capital ("secretKey", "X509Certificate" as
// "X509" and "Certificate"), appended to words. Of a name of many words, the
// words between its first and its last few are dropped: no rule reads them,
// and a long text of words costs no more memory than a short one.
void collectWords(QStringView text, qsizetype from, qsizetype to, std::vector<word> &words)
{
    const std::size_t first = words.size();
    qsizetype begin = -1;
    for (qsizetype i = from; i <= to; ++i) {
        const bool inWord = i < to && text[i].isLetterOrNumber();
        const bool caseChange = inWord && begin >= 0 && text[i].isUpper()
            && (text[i - 1].isLower() || text[i - 1].isDigit());
        if (begin >= 0 && (!inWord || caseChange)) {
            if (words.size() == first + keptWords) {
                words.erase(words.begin() + std::ptrdiff_t(first) + 1);
            }
            words.push_back({begin, i});
            begin = -1;
        }
        if (inWord && begin < 0) {
            begin = i;
        }
    }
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
// ("_ID", "-header") and "url" after "webhook", "number" after "serial". It names a secret when it is a
// secret word or a word written as one that ends in one, or when it is a key
// word after another word of the name that does not make it public. A name
// whose first word is a setting word is none. The words of the name are
// [first, last].
bool namesSecret(QStringView text, const std::vector<word> &words, std::size_t first, std::size_t last)
{
    const auto is = [&](std::size_t index, std::span<const QLatin1StringView> list) {
        return isOneOf(spelling(text, words[index]), list);
    };
    const auto qualifiedPart = [&](std::size_t index) {
        return std::ranges::any_of(qualifiedParts, [&](const qualified_part &q) {
            return spelling(text, words[index]).compare(q.part, Qt::CaseInsensitive) == 0
                && spelling(text, words[index - 1]).compare(q.before, Qt::CaseInsensitive) == 0;
        });
    };
    while (last > first && (is(last, partWords) || qualifiedPart(last))) {
        --last;
    }
    if (last > first && is(first, settingWords)) {
        return false;
    }
    const QStringView lastWord = spelling(text, words[last]);
    if (isOneOf(lastWord, secretWords) || endsWithOneOf(lastWord, secretWordEnds)) {
        return true;
    }
    for (const QLatin1StringView end : shortSecretEnds) {
        if (lastWord.size() > end.size() && lastWord.endsWith(end, Qt::CaseInsensitive)
            && isOneOf(lastWord.chopped(end.size()), shortSecretOwners)) {
            return true;
        }
    }
    if (!is(last, keyWords)) {
        return false;
    }
    if (last > first) {
        return !is(last - 1, publicKeyWords);
    }
    // "Private Key": a word before the name, joined by blanks.
    return last > 0 && is(last, blankKeyWords) && joined(text, words[last - 1], words[last])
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

// Whether a blank after the name ends it: where the name starts the text or a
// value ("--passphrase x", "x=secret y"), and after "Bearer", which its
// credentials always follow so; in prose or a file name the name is one word
// among others ("my password list.txt").
bool separatedBefore(QStringView text, qsizetype nameStart, qsizetype nameEnd)
{
    if (text.sliced(nameStart, nameEnd - nameStart).compare("bearer"_L1, Qt::CaseInsensitive) == 0) {
        return true;
    }
    qsizetype p = nameStart;
    while (p > 0 && isBlank(text[p - 1])) {
        --p;
    }
    return p == 0 || !text[p - 1].isLetterOrNumber();
}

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
    } else if (!equalsOnly && context != name_context::url_parameter && text[nameEnd].isSpace()
               && separatedBefore(text, nameStart, nameEnd)) {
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

constexpr std::string_view valueRule = "secret-name";
constexpr std::string_view nextArgumentRule = "secret-name-next-argument";
constexpr std::string_view queryRule = "url-query-key";

} // namespace

// Words inside the blocks are no names ("PRIVATE KEY" in a PEM line).
carry findNamedValues(QStringView text, const hidden_spans &blocks, const rule_choice &choice, hidden_spans &spans)
{
    value_ends ends(text);
    // Up to here the text holds only names and blanks.
    const qsizetype namesUpTo = std::ranges::find_if(text, [](QChar c) { return !isNameCharacter(c) && !isBlank(c); })
        - text.begin();
    qsizetype resume = 0;
    std::size_t block = 0;
    // The words of the current name ("--secret-key"), after the last word of
    // the name before it, which "Private Key" reads.
    std::vector<word> words;
    for (qsizetype at = 0; at < text.size();) {
        if (!isNameCharacter(text[at])) {
            ++at;
            continue;
        }
        const qsizetype nameStart = at;
        qsizetype nameEnd = at;
        while (nameEnd < text.size() && isNameCharacter(text[nameEnd])) {
            ++nameEnd;
        }
        at = nameEnd;
        if (!words.empty()) {
            words.erase(words.begin(), words.end() - 1);
        }
        const std::size_t firstWord = words.size();
        collectWords(text, nameStart, nameEnd, words);
        if (words.size() == firstWord) {
            continue;
        }
        const std::size_t i = words.size() - 1;
        const word &w = words[i];
        while (block < blocks.size() && blocks[block].end <= w.begin) {
            ++block;
        }
        // The name is judged at its last word.
        if (w.begin < resume || (block < blocks.size() && w.begin >= blocks[block].begin)) {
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
        if (value->nextArgument && i > firstWord && isOneOf(spelling(text, words[firstWord]), switchWords)) {
            continue;
        }
        if (!choice.runs(value->nextArgument ? nextArgumentRule : queryName ? queryRule : valueRule)) {
            continue;
        }
        spans.push_back(value->hidden);
        if (value->nextArgument) {
            return {carried::value, nextArgumentRule};
        }
        resume = value->resume;
    }
    return {};
}

bool isSecretName(QStringView name)
{
    std::vector<word> words;
    collectWords(name, 0, name.size(), words);
    return !words.empty() && namesSecret(name, words, 0, words.size() - 1);
}

std::vector<rule_description> nameRules()
{
    return {
        {std::string(valueRule), rule_kind::name,
         "the value after a secret name and its separator (`=`, `:`, or one blank where the name starts the "
         "argument or a value, and after `Bearer`): to the end of the argument; in a URL query to the next `&` or `#`; in quotes "
         "(JSON) to the closing quote, numbers and objects to their end; in an XML element to the next `<`",
         "the names that programs, installers and services give their secrets (see the rule above)"},
        {std::string(nextArgumentRule), rule_kind::name,
         "the next argument after a bare secret name (an argument that is nothing but the name, its dashes, "
         "blanks and separator); a lone `=` or `:` between them stays; not after a switch (`--skip-auth`, "
         "`--ask-pass`, `--remember-password`)",
         "the option syntax of POSIX utilities and GNU getopt_long"},
        {std::string(queryRule), rule_kind::name, "the value of `key` and `code` as whole names after `?`, `&` or `#`",
         "RFC 6749 (authorization code), Google Cloud \"API keys\" (the key parameter)"},
    };
}

} // namespace utils::detail


