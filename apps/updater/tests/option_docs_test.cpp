// The updater's option table against the document that lists its options:
// the synopsis and the option table of the integration guide's section
// "Command line" name exactly the options of the table.

#include "command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <set>
#include <string>

namespace {

using Names = std::set<std::string>;

// The names of every option of the table that callers use, second names too.
Names optionNames()
{
    Names names;
    for (const updater::Option &option : updater::options) {
        if (option.internal) {
            continue;
        }
        names.insert(option.name.toString().toStdString());
        if (!option.alias.isEmpty()) {
            names.insert(option.alias.toString().toStdString());
        }
    }
    return names;
}

// The section "## Command line" of a document of the source tree.
QString commandLineSection(const QString &document)
{
    QFile file(QDir(QStringLiteral(CORVENTA_SOURCE_DIR)).filePath(document));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << document.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## Command line\n"));
    if (start < 0) {
        ADD_FAILURE() << document.toStdString() << " has no section \"Command line\"";
        return {};
    }
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

// Option names in text: a "-" or "--" and a lower-case name, not inside a word.
Names namesIn(const QString &text)
{
    static const QRegularExpression name(QStringLiteral(R"re((?<![\w<-])(--?[a-z][a-z0-9-]*))re"));
    Names names;
    for (auto it = name.globalMatch(text); it.hasNext();) {
        names.insert(it.next().captured(1).toStdString());
    }
    return names;
}

// The synopsis: the first indented block of the section, whose lines begin
// with "updater" or go on from such a line (later blocks are examples).
Names synopsisNames(const QString &section)
{
    QString synopsis;
    for (const QString &line : section.split(u'\n')) {
        if (line.startsWith(QStringLiteral("    updater ")) || (!synopsis.isEmpty() && line.startsWith(u"        "))) {
            synopsis += line + u'\n';
        } else if (!synopsis.isEmpty()) {
            break;
        }
    }
    EXPECT_FALSE(synopsis.isEmpty());
    return namesIn(synopsis);
}

// The first cell of each row of the option table.
Names tableNames(const QString &section)
{
    static const QRegularExpression row(QStringLiteral(R"re(^\| (`[^|]*) \|)re"), QRegularExpression::MultilineOption);
    static const QRegularExpression quoted(QStringLiteral("`(--?[a-z][a-z0-9-]*)"));
    Names names;
    for (auto it = row.globalMatch(section); it.hasNext();) {
        const QString cell = it.next().captured(1);
        for (auto name = quoted.globalMatch(cell); name.hasNext();) {
            names.insert(name.next().captured(1).toStdString());
        }
    }
    return names;
}

TEST(OptionDocuments, SynopsisAndTableNameExactlyTheOptionsOfTheTable)
{
    const Names options = optionNames();
    const QString section = commandLineSection(QStringLiteral("docs/integration.md"));
    EXPECT_EQ(synopsisNames(section), options);
    EXPECT_EQ(tableNames(section), options);
}

TEST(OptionDocuments, HelpNamesExactlyTheOptionsOfTheTable)
{
    // The option column of each line of --help.
    Names listed;
    for (const QString &line : updater::usage().split(u'\n')) {
        if (line.startsWith(QStringLiteral("  -"))) {
            const Names names = namesIn(line.section(QStringLiteral("  "), 1, 1));
            listed.insert(names.begin(), names.end());
        }
    }
    EXPECT_EQ(listed, optionNames());
}

} // namespace
