// The message tables of docs/integration.md against the log statements of the
// updater and the base library: every message the code logs is in the guide
// with its level and fields, and every message the guide lists is logged.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <set>
#include <string>

namespace {

struct Message {
    std::set<std::string> levels;
    std::set<std::string> fields;
};
using Messages = std::map<std::string, Message>;

QString readText(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// The source without its comment lines, which quote log statements as examples.
QString withoutCommentLines(const QString &source)
{
    QStringList kept;
    for (const QString &line : source.split(u'\n')) {
        if (!line.trimmed().startsWith(QStringLiteral("//"))) {
            kept.append(line);
        }
    }
    return kept.join(u'\n');
}

QStringList literalsIn(const QString &text)
{
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList literals;
    for (auto it = literal.globalMatch(text); it.hasNext();) {
        literals.append(it.next().captured(1));
    }
    return literals;
}

std::set<std::string> fieldsIn(const QString &statement)
{
    static const QRegularExpression field(QStringLiteral(R"re(\bfield\(\s*"([^"]+)")re"));
    std::set<std::string> fields;
    for (auto it = field.globalMatch(statement); it.hasNext();) {
        fields.insert(it.next().captured(1).toStdString());
    }
    return fields;
}

void add(Messages &messages, const QString &text, const std::string &level, const std::set<std::string> &fields)
{
    Message &message = messages[text.toStdString()];
    message.levels.insert(level);
    message.fields.insert(fields.begin(), fields.end());
}

// Log statements: the first insertion after the object tag is the message (a
// conditional gives two); a statement that inserts no text logs an error object.
void addLogStatements(Messages &messages, const QString &source)
{
    static const QRegularExpression statement(
        QStringLiteral(R"re(\bFLOG_(?:OBJECT_)?(DEBUG|INFO|WARNING|ERROR)\s*\([^;]*;)re"));
    static const std::map<QString, std::string> tags{
        {QStringLiteral("DEBUG"), "DEBU"},
        {QStringLiteral("INFO"), "INFO"},
        {QStringLiteral("WARNING"), "WARN"},
        {QStringLiteral("ERROR"), "ERRO"},
    };
    for (auto it = statement.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QStringList parts = match.captured(0).split(QStringLiteral("<<"));
        parts.removeFirst();
        for (const QString &part : parts) {
            const QString insertion = part.trimmed();
            if (insertion.startsWith(QStringLiteral("flog::object_tag"))) {
                continue;
            }
            if (!insertion.startsWith(QStringLiteral("flog::field"))) {
                for (const QString &text : literalsIn(insertion)) {
                    add(messages, text, tags.at(match.captured(1)), fieldsIn(match.captured(0)));
                }
            }
            break;
        }
    }
}

// The updater's throw sites: main logs what reaches it as an error. The
// library's own are caught inside the library and logged in words of its own.
void addThrowSites(Messages &messages, const QString &source)
{
    static const QRegularExpression site(
        QStringLiteral(R"re(\bFLOG_(?:OBJECT_)?EXCEPTION\s*\([^;]*;)re"));
    for (auto it = site.globalMatch(source); it.hasNext();) {
        const QString statement = it.next().captured(0);
        const QStringList literals = literalsIn(statement);
        ASSERT_FALSE(literals.isEmpty()) << statement.toStdString();
        add(messages, literals.first(), "ERRO", fieldsIn(statement));
    }
}

Messages codeMessages()
{
    Messages messages;
    const QDir root(QStringLiteral(CORVENTA_SOURCE_DIR));
    for (const QString &folder : {QStringLiteral("apps/updater/src"), QStringLiteral("libs/libzentobase/src")}) {
        QDirIterator files(root.filePath(folder), {QStringLiteral("*.cpp")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString source = withoutCommentLines(readText(path));
            addLogStatements(messages, source);
            if (folder.startsWith(QStringLiteral("apps/"))) {
                addThrowSites(messages, source);
            }
        }
    }
    return messages;
}

// The rows of the tables under "## Messages": level, message, fields, meaning.
// A row whose message is in italics stands for messages of the framework.
Messages guideMessages()
{
    const QString guide = readText(QDir(QStringLiteral(CORVENTA_SOURCE_DIR)).filePath(QStringLiteral("docs/integration.md")));
    const qsizetype start = guide.indexOf(QStringLiteral("\n## Messages\n"));
    if (start < 0) {
        ADD_FAILURE() << "the guide has no section \"Messages\"";
        return {};
    }
    static const QRegularExpression row(QStringLiteral(R"re(^\| (DEBU|INFO|WARN|ERRO|CRIT) \| ([^|*]+) \| ([^|]+) \|)re"),
                                        QRegularExpression::MultilineOption);
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    Messages messages;
    for (auto it = row.globalMatch(guide, start); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        std::set<std::string> fields;
        for (auto field = quoted.globalMatch(match.captured(3)); field.hasNext();) {
            fields.insert(field.next().captured(1).toStdString());
        }
        add(messages, match.captured(2).trimmed(), match.captured(1).toStdString(), fields);
    }
    return messages;
}

std::string describe(const Message &message)
{
    std::string text;
    for (const std::string &level : message.levels) {
        text += level + ' ';
    }
    text += '[';
    for (const std::string &field : message.fields) {
        text += field + ',';
    }
    return text + ']';
}

TEST(IntegrationGuide, ListsEveryMessageOfTheCodeWithItsLevelAndFields)
{
    const Messages code = codeMessages();
    const Messages guide = guideMessages();
    // The parse found what the updater certainly logs.
    ASSERT_TRUE(code.contains("updater app starting"));
    ASSERT_TRUE(code.contains("no setup program filename was given"));
    ASSERT_TRUE(code.contains("overwriting launch id"));

    for (const auto &[text, message] : code) {
        const auto listed = guide.find(text);
        if (listed == guide.end()) {
            ADD_FAILURE() << "not in the guide: \"" << text << "\" " << describe(message);
            continue;
        }
        EXPECT_EQ(describe(listed->second), describe(message)) << "the guide's row of \"" << text << '"';
    }
}

TEST(IntegrationGuide, ListsNoMessageThatTheCodeDoesNotLog)
{
    const Messages code = codeMessages();
    const Messages guide = guideMessages();
    ASSERT_GT(guide.size(), 20U);
    for (const auto &[text, message] : guide) {
        EXPECT_TRUE(code.contains(text)) << "the guide lists \"" << text << "\", which no code logs";
    }
}

} // namespace
