// User names in paths: the folder that the system names after the user, and
// the user's own home folder wherever it lies.

#include "utils/detail/redaction_rules.h"

#include <algorithm>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

bool isSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

// Whether the text ends with the scheme of a web address ("https").
bool endsWithWebScheme(QStringView before)
{
    for (const QLatin1StringView scheme : {"http"_L1, "https"_L1, "ws"_L1, "wss"_L1}) {
        if (before.endsWith(scheme, Qt::CaseInsensitive)
            && (before.size() == scheme.size() || !before[before.size() - scheme.size() - 1].isLetterOrNumber())) {
            return true;
        }
    }
    return false;
}

// Whether a position lies in the path of a web address ("https://h/users/42"),
// which names no folder of this machine. Positions are asked in increasing
// order; the text is read once.
class web_paths {
public:
    explicit web_paths(QStringView text)
        : m_text(text)
    {
    }

    bool inPath(qsizetype position)
    {
        for (; m_read < position; ++m_read) {
            const QChar c = m_text[m_read];
            // A backslash starts a Windows path, which no web address holds.
            if (c.isSpace() || c == u'"' || c == u'\'' || c == u'=' || c == u'\\') {
                m_web = false;
            } else if (c == u':' && m_text.sliced(m_read).startsWith(u"://")) {
                m_web = endsWithWebScheme(m_text.sliced(0, m_read));
            }
        }
        return m_web;
    }

private:
    QStringView m_text;
    qsizetype m_read = 0;
    bool m_web = false;
};

// Replaces the folder name after "<folder><separators>" up to the next separator
// of the same kind, for every such folder in the text; digits may follow the
// folder's name ("/home2/").
// A folder given in lower case is matched in any letter case.
void findNamesBelow(QStringView text, QLatin1StringView folder, Qt::CaseSensitivity cs, hidden_spans &spans)
{
    const auto next = [&](qsizetype from) {
        return cs == Qt::CaseSensitive ? text.indexOf(folder, from) : indexOfFolded(text, folder, from);
    };
    web_paths web(text);
    for (qsizetype at = next(0); at >= 0; at = next(at + 1)) {
        const bool inWebPath = web.inPath(at);
        qsizetype name = at + folder.size();
        while (name < text.size() && text[name].isDigit()) {
            ++name;
        }
        if (name >= text.size() || !isSeparator(text[name])) {
            continue;
        }
        const QChar separator = text[name];
        if (inWebPath && separator == u'/') {
            continue;
        }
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

// Share names of home folders, roaming profiles and redirected folders
// ("\\server\homes\ana", "\\fs\profiles$\ana.V6", "smb://nas/users/ana").
constexpr QLatin1StringView userShareWords[] = {"home"_L1, "user"_L1, "profile"_L1, "redirect"_L1, "roaming"_L1};

// The end of the folder name that starts at the position: the next separator
// of the kind given, or the end.
qsizetype folderEnd(QStringView text, qsizetype from, QChar separator)
{
    while (from < text.size() && text[from] != separator && !text[from].isSpace()) {
        ++from;
    }
    return from;
}

// "\\server\share\name" and "//server/share/name" where the share holds the
// users' folders.
// The long form "\\?\UNC\server\share\name" too.
void findShareNames(QStringView text, hidden_spans &spans)
{
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        const QChar separator = text[at];
        if (!isSeparator(separator) || text[at + 1] != separator || (at > 0 && text[at - 1] == separator)) {
            continue;
        }
        if (at > 0 && text[at - 1] == u':' && endsWithWebScheme(text.sliced(0, at - 1))) {
            continue;
        }
        qsizetype server = at + 2;
        for (const QLatin1StringView longForm : {"?\\UNC\\"_L1, ".\\UNC\\"_L1}) {
            if (text.sliced(server).startsWith(longForm, Qt::CaseInsensitive)) {
                server += longForm.size();
            }
        }
        const qsizetype share = folderEnd(text, server, separator) + 1;
        if (share - 1 == server || share >= text.size() || text[share - 1] != separator) {
            continue;
        }
        const qsizetype name = folderEnd(text, share, separator) + 1;
        const QStringView shareName = text.sliced(share, name - 1 - share);
        if (name >= text.size() || text[name - 1] != separator
            || std::ranges::none_of(userShareWords, [shareName](QLatin1StringView word) {
                   return shareName.contains(word, Qt::CaseInsensitive);
               })) {
            continue;
        }
        const qsizetype end = folderEnd(text, name, separator);
        if (end > name) {
            spans.push_back({name, end});
        }
        at = name - 1;
    }
}

// "/afs/<cell>/user/<name>", also with the folders of the name's first letters
// before it ("user/a/an/ana"): those and the name are hidden.
void findAfsNames(QStringView text, hidden_spans &spans)
{
    for (qsizetype at = text.indexOf("/afs/"_L1); at >= 0; at = text.indexOf("/afs/"_L1, at + 1)) {
        const qsizetype cellEnd = folderEnd(text, at + 5, u'/');
        if (cellEnd >= text.size() || !text.sliced(cellEnd).startsWith("/user/"_L1)) {
            continue;
        }
        const qsizetype begin = cellEnd + 6;
        qsizetype end = folderEnd(text, begin, u'/');
        for (qsizetype start = begin; end - start <= 2 && end < text.size() && text[end] == u'/';) {
            start = end + 1;
            end = folderEnd(text, start, u'/');
        }
        if (end > begin) {
            spans.push_back({begin, end});
        }
    }
}

bool isEmailLocalCharacter(QChar c)
{
    return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == u'.' || c == u'_' || c == u'%' || c == u'+'
        || c == u'-';
}

// Endings of file names that no mail domain ends in.
constexpr QLatin1StringView fileEndings[] = {
    "png"_L1, "jpg"_L1, "jpeg"_L1, "gif"_L1, "svg"_L1, "webp"_L1, "ico"_L1, "bmp"_L1, "tif"_L1, "tiff"_L1,
    "pdf"_L1, "txt"_L1, "log"_L1, "json"_L1, "xml"_L1, "yaml"_L1, "yml"_L1, "exe"_L1, "dll"_L1, "msi"_L1,
    "tar"_L1, "gz"_L1,  "js"_L1,  "css"_L1,  "html"_L1, "htm"_L1,
};

// "icon@2x.png", "logo@dark.svg": a file in the variants that image sets
// name with "@", not a mail domain.
bool isFileName(QStringView domain, QStringView ending)
{
    qsizetype scale = 0;
    while (scale < domain.size() && (domain[scale].isDigit() || domain[scale] == u'.')) {
        ++scale;
    }
    const bool scaled = scale > 0 && scale < domain.size() && domain[scale] == u'x';
    return scaled || std::ranges::any_of(fileEndings, [ending](QLatin1StringView e) {
               return ending.compare(e, Qt::CaseInsensitive) == 0;
           });
}

// The local part of an e-mail address ("ana.smith@example.com"); the domain
// stays.
void findEmailLocalParts(QStringView text, hidden_spans &spans)
{
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        qsizetype local = at;
        while (local > 0 && isEmailLocalCharacter(text[local - 1])) {
            --local;
        }
        qsizetype end = at + 1;
        qsizetype lastDot = -1;
        while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == u'-' || text[end] == u'.')) {
            lastDot = text[end] == u'.' ? end : lastDot;
            ++end;
        }
        if (local == at || lastDot < 0 || lastDot == at + 1 || end - lastDot < 3
            || !std::ranges::all_of(text.sliced(lastDot + 1, end - lastDot - 1), [](QChar c) { return c.isLetter(); })
            || isFileName(text.sliced(at + 1, end - at - 1), text.sliced(lastDot + 1, end - lastDot - 1))) {
            continue;
        }
        spans.push_back({local, at});
    }
}

// The account's own name where it stands as a whole word, also joined to
// others by "-" or "_": "--user=ana.smith", "/srv/x/ana.smith/y",
// "ana-laptop", "ana_2024.tar". Letter case is ignored, as Windows does.
void findAccountName(QStringView text, QStringView name, hidden_spans &spans)
{
    for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + name.size();
        if ((at > 0 && text[at - 1].isLetterOrNumber()) || (end < text.size() && text[end].isLetterOrNumber())) {
            continue;
        }
        spans.push_back({at, end});
    }
}

// Names that many systems give to accounts of their own, or words that
// programs use for other things.
constexpr QLatin1StringView commonAccountNames[] = {
    "root"_L1,    "admin"_L1,   "administrator"_L1, "user"_L1,    "users"_L1,   "guest"_L1,  "test"_L1,
    "default"_L1, "public"_L1,  "system"_L1,        "daemon"_L1,  "nobody"_L1,  "ubuntu"_L1, "debian"_L1,
    "runner"_L1,  "build"_L1,   "builder"_L1,       "docker"_L1,  "vagrant"_L1, "git"_L1,    "jenkins"_L1,
    "service"_L1, "owner"_L1,   "home"_L1,          "local"_L1,   "app"_L1,     "dev"_L1,    "www-data"_L1,
    "ec2-user"_L1,
};

} // namespace

bool isCommonAccountName(QStringView name)
{
    return name.size() < 3 || std::ranges::any_of(commonAccountNames, [name](QLatin1StringView common) {
               return name.compare(common, Qt::CaseInsensitive) == 0;
           });
}

namespace {

// The user-name rules in the order in which they run: a name that several
// find is hidden once.
constexpr struct {
    std::string_view id;
    std::string_view hides;
    std::string_view source;
} userNameRows[] = {
    {"own-home-folder",
     "the last folder of the user's own home folder wherever it lies, in any letter case: the one the environment "
     "names (`HOME`, on Windows the profile) and the account's own from the system (Linux: the password database; "
     "Windows: the profile folder of the account), also when `HOME` points elsewhere",
     "the home folder of this process's user"},
    {"account-name",
     "the account's own name as a whole word anywhere, also joined to others by `-` or `_` (`ana-laptop`, "
     "`ana_2024.tar`), in any letter case: the last folder of those home folders and the login name that the "
     "environment gives (`USER`, `USERNAME`, `LOGNAME`), unless it is a common word (below)",
     "the account of this process's user"},
    {"users-folder",
     "the folder after `Users\\` or `Users/` (any letter case, also at the end of a longer folder name) up to the "
     "next separator of the same kind, also after doubled separators; not in the path of a web address "
     "(`https://h/users/42` stays)",
     "Microsoft, \"Known folders\" (the profiles folder)"},
    {"documents-and-settings",
     "the folder after `Documents and Settings` or `Dokumente und Einstellungen` and `\\` or `/` (any letter case)",
     "Microsoft, the profiles folder of Windows XP"},
    {"home-folder", "the folder after `home/`, also with digits (`home2/`); `Home` with a capital stays",
     "Filesystem Hierarchy Standard, \"/home\""},
    {"homes-folder", "the folder after `homes/` (any letter case: NAS and network shares)",
     "Synology and Samba documentation, the homes share"},
    {"profile-share",
     "the folder after a share of home folders, profiles or redirected folders: `\\\\server\\share\\` (also the "
     "long form `\\\\?\\UNC\\server\\share\\`) or `//server/share/` whose share name holds `home`, `user`, "
     "`profile`, `redirect` or `roaming`",
     "Microsoft, \"Deploy roaming user profiles\" and \"Folder Redirection\""},
    {"afs-user", "after `/afs/<cell>/user/`, with the folders of the name's first letters",
     "OpenAFS documentation, the user volumes"},
    {"tilde-user", "`~name` at the start of a value (`~/` stays)", "POSIX, \"Tilde Expansion\""},
    {"email-local-part",
     "the local part of an e-mail address (a domain with a dot and a top-level name of letters; not a file named "
     "with `@`: `icon@2x.png`, `logo@dark.svg`)",
     "RFC 5322, section 3.4.1"},
};

} // namespace

std::vector<rule_description> userNameRules()
{
    std::vector<rule_description> rules;
    for (const auto &row : userNameRows) {
        rules.push_back({std::string(row.id), rule_kind::user_name, std::string(row.hides), std::string(row.source)});
    }
    return rules;
}

void findUserNames(QStringView text, const own_user &user, const rule_choice &choice, hidden_spans &spans)
{
    if (choice.runs("own-home-folder")) {
        for (const QString &home : user.homeFolders) {
            findHomeFolderName(text, home, spans);
        }
    }
    if (choice.runs("account-name")) {
        for (const QString &name : user.accountNames) {
            findAccountName(text, name, spans);
        }
    }
    // Windows profile folders: the file system ignores letter case.
    if (choice.runs("users-folder")) {
        findNamesBelow(text, "users"_L1, Qt::CaseInsensitive, spans);
    }
    if (choice.runs("documents-and-settings")) {
        findNamesBelow(text, "documents and settings"_L1, Qt::CaseInsensitive, spans);
        findNamesBelow(text, "dokumente und einstellungen"_L1, Qt::CaseInsensitive, spans);
    }
    if (choice.runs("home-folder")) {
        findNamesBelow(text, "home"_L1, Qt::CaseSensitive, spans);
    }
    if (choice.runs("homes-folder")) {
        findNamesBelow(text, "homes"_L1, Qt::CaseInsensitive, spans);
    }
    if (choice.runs("profile-share")) {
        findShareNames(text, spans);
    }
    if (choice.runs("afs-user")) {
        findAfsNames(text, spans);
    }
    if (choice.runs("tilde-user")) {
        findTildeNames(text, spans);
    }
    if (choice.runs("email-local-part")) {
        findEmailLocalParts(text, spans);
    }
}

} // namespace utils::detail
