#pragma once

// What the redaction filters share: the parts of a text that are to be hidden,
// and the decoded forms of a text in which they are looked for. Not installed.

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <vector>

namespace utils::detail {

// What replaces every hidden part.
inline constexpr QLatin1StringView placeholder{"..."};

// The characters [begin, end) of a text that the placeholder replaces; an empty
// span inserts it.
struct hidden_span {
    qsizetype begin = 0;
    qsizetype end = 0;
};
using hidden_spans = std::vector<hidden_span>;

// A text as it is matched: the text itself or a decoded form of it.
struct text_view {
    QString text;
    // Where each character of text starts in the original, and one more entry
    // for the original's end. Empty for the original itself.
    std::vector<qsizetype> origin;

    // The part of the original that a span of text came from.
    hidden_span original(hidden_span span) const;
};

// The text, then its decoded forms, each one layer further (percent-encoding
// and the escapes of JSON strings), as long as decoding changes something and
// for a few layers at most. The decoded forms serve matching only.
std::vector<text_view> viewsForMatching(const QString &text);

// The text with every span replaced by the placeholder; spans that overlap or
// touch become one.
QString hideSpans(const QString &text, hidden_spans spans);

// What is secret in one argument (or any text). Appends what is to be hidden;
// returns whether the text ends with the name of a secret whose value is then
// the next argument ("--password", "--token=", "token:").
bool findSecrets(QStringView text, hidden_spans &spans);

// The user names in the paths of a text: the folder below "Users",
// "Documents and Settings" and "home", "~name", and the last folder of each
// home folder given (forms with either separator).
void findUserNames(QStringView text, const std::vector<QString> &homeFolders, hidden_spans &spans);

} // namespace utils::detail
