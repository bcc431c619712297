#pragma once

// Filters for logged copies of values: token values and user names never reach
// a log. The values that the program acts on are never passed through them.

#include <QString>
#include <QStringList>

namespace utils {

// Hides the value after the first key found in the argument: the key and the one
// separator character after it stay, the rest becomes "...". Unchanged when no
// key occurs (case-sensitive).
QString redactToken(const QString &argument, const QStringList &keys);

// redactToken with the key "token" on every element; an element that ends with
// the key hides the next element, its value, as "...". Same length and order.
QStringList redactTokens(const QStringList &arguments);

// Replaces the user name after "Users\", "Users/" and "home/" by "...".
QString anonymizeUserPath(const QString &text);
QStringList anonymizeUserPaths(const QStringList &texts);

} // namespace utils
