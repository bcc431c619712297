#pragma once

// Filters for logged copies of values: secrets and user names never reach a
// log. The values that the program acts on are never passed through them.
// All functions are pure and reentrant; what is hidden becomes "...".

#include <QString>
#include <QStringList>

namespace utils {

// Hides the value after the earliest of the keys found in the argument (any
// letter case, also inside longer words): the text up to the key's end and
// the one character after it stay, the rest becomes "...". Unchanged when no
// key occurs. A plain search for callers with their own keys; redactTokens
// does not use it.
QString redactToken(const QString &argument, const QStringList &keys);

// Hides the secrets of a command line, element by element; the result has the
// same length and order. The rule, in any letter case:
// - A name is split into words at "-", "_", ".", blanks and where a lower-case
//   letter or a digit is followed by a capital. It names a secret when one of
//   its words is a secret word ("token", "password", "pwd", "pass", "secret",
//   "credentials", "auth", "session", "cookie", "signature", ...), when a
//   word written as one ends in one ("accesstoken", "PHPSESSID"), when "key"
//   follows a word ending in "api", "access", "private", "secret" and the
//   like ("api_key", "secretKey"), or for "key" and "code" as whole names of
//   URL parameters.
//   Look-alikes stay: "--tokenizer=fast", "--keyboard", "monkey=", "author=".
// - After such a name and its separator ("=", ":" or a blank) the value is
//   hidden whole and the name stays: "--password=..." . A value runs to the end
//   of the element; in a URL query to the next parameter; in quotes, as in
//   JSON, to the closing quote, whose quotes stay ({"password":"..."}).
// - An element that ends with such a name, or with the name and its separator,
//   hides the next element whole; a lone "=" or ":" there stays and the
//   element after it is hidden ("--password", "=", "...").
// - Hidden wherever they stand: tokens known by their prefix ("ghp_",
//   "github_pat_", "glpat-", "xoxb-" and kin, "sk-", "AKIA", "ASIA", "AIza"),
//   JSON web tokens, "Basic" credentials, the body of PEM private key blocks,
//   and URL user information ("user:password@"), with or without a scheme; it
//   runs to the last "@" before the query.
// - Percent-encoding and JSON string escapes are decoded for matching only: the
//   result keeps the element's own bytes everywhere outside a hidden value.
QStringList redactTokens(const QStringList &arguments);

// Hides the user names in paths: the folder after "Users", "Documents and
// Settings" (both in any letter case) and "home", each with "\" or "/" (also
// doubled, and percent-encoded), the name in "~name", and the last folder of
// the user's home folder wherever it lies, both the one that the environment
// names and the account's own from the system (the password database, the
// Windows profile folder).
QString anonymizeUserPath(const QString &text);
QStringList anonymizeUserPaths(const QStringList &texts);

// One logged value that is not an argument list (a path, an id, a name):
// secrets, then user names hidden, as in an argument list of one element.
QString redactValue(const QString &value);

} // namespace utils
