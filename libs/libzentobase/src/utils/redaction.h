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
//   letter or a digit is followed by a capital. Its last word decides, after
//   part words ("_ID", "-header"): it names a secret when it is a secret word
//   ("token", "password", "pwd", "secret", "auth", "session", "cookie", ...),
//   a word written as one that ends in one ("accesstoken", "PHPSESSID"), or a
//   key word ("key", "pat", "tkn", "pass", "pwd", "login") after another word
//   that does not make it public ("AZURE_STORAGE_KEY"; not "--public-key").
//   A first word "no", "max", "min" or "num" makes it a setting. "key" and
//   "code" are also names of secrets as whole URL parameters.
//   Look-alikes stay: "--max-tokens=4096", "--session-timeout=30",
//   "--cookie-jar=x", "--tokenizer=fast", "--key=name", "hotkey=F5".
// - After such a name and its separator ("=", ":" or a blank) the value is
//   hidden whole and the name stays: "--password=..." . A value runs to the end
//   of the element; in a URL query to the next parameter; in quotes, as in
//   JSON, to the closing quote, whose quotes stay ({"password":"..."}); in an
//   XML element to the next "<".
// - An element that is a bare name ("--password", "Private Key:") hides the
//   next element whole; a lone "=" or ":" there stays and the element after it
//   is hidden ("--password", "=", "..."). A path or a value that ends with
//   such a name hides nothing after it.
// - Hidden wherever they stand: credentials that their issuers mark by a
//   prefix ("ghp_", "glpat-", "xoxb-", "npm_", "SG.", "sk_live_", "hvs.",
//   "sk-", "AKIA", "AIza", ...), the paths of webhook and bot URLs, JSON web
//   tokens, "Basic" credentials, the body of PEM private key blocks, PowerShell
//   plain-text secure strings, the password of a PostgreSQL password file
//   line, and URL user information ("user:password@"), with or without a
//   scheme; it runs to the last "@" before the query.
// - Options of programs known to take a password there: "-p" of psexec,
//   sshpass and "docker login", mysql's "-p<password>", curl's "-u
//   user:password", PuTTY's "-pw", Windows slash options ("/password x"); also
//   Oracle's "user/password@db", .NET's <add key="Password" value="..."/>, and
//   the lines of a private key that come as arguments of their own.
// - Percent-encoding and JSON string escapes are decoded for matching only: the
//   result keeps the element's own bytes everywhere outside a hidden value.
// Every rule has an id; utils/detail/redaction_rules.h lists them by kind.
QStringList redactTokens(const QStringList &arguments);

// Hides the user names: the folder after "Users", "Documents and Settings",
// "home", "homes" and the other roots of home folders, profile and
// redirected-folder shares, "~name", the local part of an e-mail address, the
// last folder of the user's home folder wherever it lies (the one that the
// environment names and the account's own from the system), and the account's
// own name as a whole word unless it is a common word ("root", "admin").
QString anonymizeUserPath(const QString &text);
QStringList anonymizeUserPaths(const QStringList &texts);

// A logged argument list: secrets, then user names hidden, element by element.
QStringList redactArguments(const QStringList &arguments);

// One logged value that is not an argument list (a path, an id, a name):
// secrets, then user names hidden, as in an argument list of one element.
QString redactValue(const QString &value);

} // namespace utils
