#pragma once

// The hiding rules of the secrets filter, by kind, each kind in a file of its
// own: prefixes (redaction_prefixes.cpp), notations (redaction_notations.cpp),
// forms of command lines (redaction_command_forms.cpp) and names
// (redaction_names.cpp); the user-name filter's rules are in
// redaction_user_paths.cpp. Every rule has an id, what it hides and where its
// shape comes from; the guide lists the same rows, and the tests prove each
// rule alone on its own examples. The order in which the kinds run is in
// redaction_secrets.cpp. Not installed.

#include "utils/detail/redaction_text.h"

#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

namespace utils::detail {

enum class rule_kind {
    // A credential that its issuer marks by a prefix, hidden whole.
    prefix,
    // A notation that holds a secret wherever it stands: a URL, a key block, a
    // connection string.
    notation,
    // What a program's options hold, known from the program or the option.
    command_form,
    // The value after the name of a secret.
    name,
    // A user's name in a path, an address or a text.
    user_name,
};

// One rule as the guide shows it.
struct rule_description {
    std::string id;
    rule_kind kind;
    // What it hides, in the guide's words.
    std::string hides;
    // Where the shape comes from: the issuer's or the program's documentation.
    std::string source;
};

// Which rules run: all of them, or the one that a test proves alone.
class rule_choice {
public:
    constexpr rule_choice() = default;
    constexpr explicit rule_choice(std::string_view only)
        : m_only(only)
    {
    }

    constexpr bool runs(std::string_view id) const
    {
        return m_only.empty() || m_only == id;
    }

private:
    std::string_view m_only;
};

// What one argument leaves for the arguments after it.
enum class carried {
    nothing,
    // The next argument is a secret's value; a lone "=" or ":" before it stays.
    value,
    // The lines of a private key until its end line.
    key_lines,
    // The string of a secure string after the command's switches.
    secure_string,
};

struct carry {
    carried what = carried::nothing;
    // The rule whose value goes on, which alone may hide it.
    std::string_view rule;
};

// Prefixes.
std::vector<rule_description> prefixRules();
void findPrefixedTokens(QStringView text, const rule_choice &choice, hidden_spans &spans);

// Notations. Appends what is hidden and the whole private key blocks (with
// their armour lines) to blocks, in which no name is looked for.
std::vector<rule_description> notationRules();
carry findNotations(QStringView text, const rule_choice &choice, hidden_spans &spans, hidden_spans &blocks);
// The part of an argument that goes on a key block or a secure string of the
// arguments before it; what follows is looked at as usual from the returned
// position on.
qsizetype continueNotation(QStringView text, const carry &from, hidden_spans &spans, carry &next);

// Forms of command lines: over the whole list, as options and their values
// may stand in one argument or in the next. spans holds one list per argument.
std::vector<rule_description> commandFormRules();
void findCommandForms(const QStringList &arguments, const rule_choice &choice, std::vector<hidden_spans> &spans);

// Names.
std::vector<rule_description> nameRules();
// Whether a name as a whole names a secret ("db_password", "PIDKEY").
bool isSecretName(QStringView name);
// Values after the names of secrets outside the blocks (sorted).
carry findNamedValues(QStringView text, const hidden_spans &blocks, const rule_choice &choice, hidden_spans &spans);

// User names.
std::vector<rule_description> userNameRules();
// The user names in a text: the folder below "Users", "home" and the other
// roots of home folders and profile shares, "~name", the local part of an
// e-mail address, the last folder of the user's own home folders, and the
// user's own account names as whole words.
void findUserNames(QStringView text, const own_user &user, const rule_choice &choice, hidden_spans &spans);
// The user-name filter with the rules chosen: anonymizeUserPath runs all.
QString anonymizeUserNames(const QString &text, const rule_choice &choice);

// Every rule of every kind.
std::vector<rule_description> redactionRules();

// The secrets filter with the rules chosen: redactTokens runs all of them.
QStringList redactSecrets(const QStringList &arguments, const rule_choice &choice);

} // namespace utils::detail
