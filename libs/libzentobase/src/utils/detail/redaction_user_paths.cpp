// User names in paths: the folder that the system names after the user, and
// the user's own home folder wherever it lies.

#include "utils/detail/redaction_text.h"

#include <algorithm>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// Replaces the folder name after "<folder><separators>" up to the next separator
// of the same kind, for every such folder in the text.
void findNamesBelow(QStringView text, QLatin1StringView folder, Qt::CaseSensitivity cs, hidden_spans &spans)
{
    for (qsizetype at = text.indexOf(folder, 0, cs); at >= 0; at = text.indexOf(folder, at + 1, cs)) {
        qsizetype name = at + folder.size();
        if (name >= text.size() || !isSeparator(text[name])) {
            continue;
        }
        const QChar separator = text[name];
        while (name < text.size() && text[name] == separator) {
            ++name;
        }
        qsizetype end = text.indexOf(separator, name);
        if (end < 0) {
            end = text.size();
        }
        spans.push_back({name, end});
    }
}

// What may stand before "~name": the start of a value.
bool startsValue(QChar c)
{
    return c.isSpace() || c == u'=' || c == u':' || c == u'"' || c == u'\'' || c == u'(' || c == u',' || c == u';';
}

bool isUserNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-';
}

// "~name", the home folder of another user in a shell's spelling ("~/" stays).
void findTildeNames(QStringView text, hidden_spans &spans)
{
    for (qsizetype at = text.indexOf(u'~'); at >= 0; at = text.indexOf(u'~', at + 1)) {
        if (at > 0 && !startsValue(text[at - 1])) {
            continue;
        }
        qsizetype end = at + 1;
        while (end < text.size() && isUserNameCharacter(text[end])) {
            ++end;
        }
        if (end == at + 1 || (end < text.size() && !isSeparator(text[end]) && !startsValue(text[end]))) {
            continue;
        }
        spans.push_back({at + 1, end});
    }
}

// The last folder of a home folder, where the whole path stands in the text:
// its own name is hidden, the folders above and below it stay. Letter case is
// ignored, as Windows does.
void findHomeFolderName(QStringView text, QStringView home, hidden_spans &spans)
{
    const qsizetype nameLength = home.size() - 1
        - std::max(home.lastIndexOf(u'/'), home.lastIndexOf(u'\\'));
    if (nameLength <= 0 || nameLength == home.size()) {
        return;
    }
    for (qsizetype at = text.indexOf(home, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(home, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + home.size();
        if (end < text.size() && !isSeparator(text[end])) {
            continue;
        }
        spans.push_back({end - nameLength, end});
    }
}

} // namespace

void findUserNames(QStringView text, const std::vector<QString> &homeFolders, hidden_spans &spans)
{
    for (const QString &home : homeFolders) {
        findHomeFolderName(text, home, spans);
    }
    // Windows profile folders: the file system ignores letter case.
    findNamesBelow(text, "Users"_L1, Qt::CaseInsensitive, spans);
    findNamesBelow(text, "Documents and Settings"_L1, Qt::CaseInsensitive, spans);
    findNamesBelow(text, "home"_L1, Qt::CaseSensitive, spans);
    findTildeNames(text, spans);
}

} // namespace utils::detail
