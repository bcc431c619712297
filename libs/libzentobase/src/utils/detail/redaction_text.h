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
    // Where the character of the original at a position, or the first after
    // it, stands in text.
    qsizetype position(qsizetype original) const;
};

// The text, then its decoded forms, each one layer further (percent-encoding
// and the escapes of JSON strings), as long as decoding changes something and
// for a few layers at most. The decoded forms serve matching only.
std::vector<text_view> viewsForMatching(const QString &text);

// The first position from "from" on where needle, written in lower case and
// ASCII, stands in the text in any letter case of ASCII; -1 when nowhere. Far
// cheaper than a search that folds all of Unicode, and as linear.
qsizetype indexOfFolded(QStringView text, QLatin1StringView needle, qsizetype from = 0);

// The text with every span replaced by the placeholder; spans that overlap or
// touch become one.
QString hideSpans(const QString &text, hidden_spans spans);

// What names the user of this process: home folders (forms with either
// separator) and account names, the last folders of those and the login names.
struct own_user {
    std::vector<QString> homeFolders;
    std::vector<QString> accountNames;
};

// Whether an account name is a common word ("root", "admin", "user") or too
// short to tell from other text: such a name is hidden in home paths only.
bool isCommonAccountName(QStringView name);


} // namespace utils::detail
