#include "utils/redaction.h"

#include "platform/account.h"
#include "utils/detail/redaction_rules.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace utils {

namespace {

using detail::hidden_span;
using detail::hidden_spans;
using detail::text_view;

// The account's home folder from the system's records: asked once, as it
// cannot change while the process runs.
const QString &accountHomeFolder()
{
    static const QString home = QString::fromStdString(platform::account_home_folder().value_or(std::string()));
    return home;
}

// The home folders whose last name is the user's, in both separators' spelling
// (the one the environment names and the account's own), and the user's
// account names: those last names and the login name that the environment
// gives, unless they are common words. environment holds the home folder and
// USER, USERNAME and LOGNAME.
detail::own_user ownUserFrom(const std::array<QString, 4> &environment)
{
    detail::own_user user;
    const auto addName = [&user](const QString &name) {
        if (!name.isEmpty() && !detail::isCommonAccountName(name)
            && std::ranges::none_of(user.accountNames, [&name](const QString &known) {
                   return known.compare(name, Qt::CaseInsensitive) == 0;
               })) {
            user.accountNames.push_back(name);
        }
    };
    for (const QString &home : {environment[0], accountHomeFolder()}) {
        if (home.isEmpty()) {
            continue;
        }
        const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(home));
        for (QString form : {clean, QString(clean).replace(u'/', u'\\')}) {
            if (std::ranges::find(user.homeFolders, form) == user.homeFolders.end()) {
                user.homeFolders.push_back(std::move(form));
            }
        }
        addName(clean.section(u'/', -1));
    }
    for (std::size_t i = 1; i < environment.size(); ++i) {
        addName(environment[i]);
    }
    return user;
}

// The user as the environment names them now. Every logged value asks, so the
// answer is kept per thread and made again only when the environment changed.
const detail::own_user &ownUser()
{
    struct known_user {
        std::array<QString, 4> environment;
        detail::own_user user;
        bool made = false;
    };
    thread_local known_user known;
    std::array<QString, 4> environment = {QDir::homePath(), qEnvironmentVariable("USER"),
                                          qEnvironmentVariable("USERNAME"), qEnvironmentVariable("LOGNAME")};
    if (!known.made || environment != known.environment) {
        known.user = ownUserFrom(environment);
        known.environment = std::move(environment);
        known.made = true;
    }
    return known.user;
}

QString anonymize(const QString &text, const detail::own_user &user,
                  const detail::rule_choice &choice = detail::rule_choice())
{
    hidden_spans found;
    for (const text_view &view : detail::viewsForMatching(text)) {
        hidden_spans spans;
        detail::findUserNames(view.text, user, choice, spans);
        for (const hidden_span &span : spans) {
            found.push_back(view.original(span));
        }
    }
    return detail::hideSpans(text, std::move(found));
}

} // namespace

QString detail::anonymizeUserNames(const QString &text, const rule_choice &choice)
{
    return anonymize(text, ownUser(), choice);
}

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
    return cut < 0 ? argument : argument.left(cut + 1) + detail::placeholder;
}

QStringList redactTokens(const QStringList &arguments)
{
    return detail::redactSecrets(arguments, detail::rule_choice());
}

QString anonymizeUserPath(const QString &text)
{
    return anonymize(text, ownUser());
}

QStringList anonymizeUserPaths(const QStringList &texts)
{
    const detail::own_user &user = ownUser();
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts) {
        result.append(anonymize(text, user));
    }
    return result;
}

QStringList redactArguments(const QStringList &arguments)
{
    return anonymizeUserPaths(redactTokens(arguments));
}

QString redactValue(const QString &value)
{
    return anonymizeUserPath(redactTokens({value}).constFirst());
}

} // namespace utils
