// The secrets filter: every kind of rule over an argument list, in one order.

#include "utils/detail/redaction_rules.h"

#include <QLatin1StringView>

namespace utils::detail {

namespace {

// A separator standing alone, as in "--password = value".
bool isLoneSeparator(QStringView argument)
{
    return argument == u"=" || argument == u":";
}

// What one argument (or one decoded form of it) holds. The kinds run in this
// order for a reason each:
// 1. prefixes and notations first: they are hidden wherever they stand, and
//    they find the private key blocks, inside which no word is a name ("PRIVATE
//    KEY" in an armour line would hide the rest);
// 2. names last, as a name's value runs on past what the others found and its
//    bare form decides what the next argument is.
// Forms of command lines run after all arguments, as theirs span arguments.
carry findSecrets(QStringView text, const rule_choice &choice, hidden_spans &spans)
{
    findPrefixedTokens(text, choice, spans);
    hidden_spans blocks;
    const carry notation = findNotations(text, choice, spans, blocks);
    const carry name = findNamedValues(text, blocks, choice, spans);
    return notation.what != carried::nothing ? notation : name;
}

struct found_secrets {
    hidden_spans spans;
    carry next;
};

// Looks in the argument from a position on and in its decoded forms; whatever
// a decoded form shows is hidden in the original's own bytes.
found_secrets secretsOf(const QString &argument, qsizetype from, const rule_choice &choice)
{
    found_secrets found;
    for (const text_view &view : viewsForMatching(argument)) {
        hidden_spans spans;
        const qsizetype start = view.position(from);
        const carry next = findSecrets(QStringView(view.text).sliced(start), choice, spans);
        if (found.next.what == carried::nothing) {
            found.next = next;
        }
        for (const hidden_span &span : spans) {
            found.spans.push_back(view.original({span.begin + start, span.end + start}));
        }
    }
    return found;
}

} // namespace

std::vector<rule_description> redactionRules()
{
    std::vector<rule_description> rules = prefixRules();
    for (auto kind : {notationRules(), commandFormRules(), nameRules(), userNameRules()}) {
        rules.insert(rules.end(), kind.begin(), kind.end());
    }
    return rules;
}

QStringList redactSecrets(const QStringList &arguments, const rule_choice &choice)
{
    std::vector<hidden_spans> spans(std::size_t(arguments.size()));
    carry previous;
    for (std::size_t a = 0; a < spans.size(); ++a) {
        const QString &argument = arguments[qsizetype(a)];
        hidden_spans &hidden = spans[a];
        carry next;
        qsizetype from = 0;
        switch (previous.what) {
        case carried::nothing:
            break;
        case carried::value:
            // "--token" "secret": the value comes as the next argument. A value
            // that itself ends with a secret's name keeps the rule going for
            // the one after it.
            if (isLoneSeparator(argument)) {
                next = previous;
                from = argument.size();
            } else {
                hidden.push_back({0, argument.size()});
            }
            break;
        case carried::key_lines:
        case carried::secure_string:
            from = continueNotation(argument, previous, hidden, next);
            break;
        }
        if (from < argument.size() || argument.isEmpty()) {
            found_secrets found = secretsOf(argument, from, choice);
            hidden.insert(hidden.end(), found.spans.begin(), found.spans.end());
            if (next.what == carried::nothing) {
                next = found.next;
            }
        }
        previous = next;
    }
    findCommandForms(arguments, choice, spans);
    QStringList redacted;
    redacted.reserve(arguments.size());
    for (std::size_t a = 0; a < spans.size(); ++a) {
        redacted.append(hideSpans(arguments[qsizetype(a)], std::move(spans[a])));
    }
    return redacted;
}

} // namespace utils::detail
