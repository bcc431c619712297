// The integration guide's tables of words against the code that writes them:
// the reasons of the record, and the exit codes in words, row for row.

#include "exit_codes.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <set>
#include <string>
#include <tuple>

namespace {

// The text of docs/integration.md under heading, up to the next heading.
QString guideSection(const QString &heading)
{
    QFile file(QDir(QStringLiteral(CORVENTA_SOURCE_DIR)).filePath(QStringLiteral("docs/integration.md")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(u'\n' + heading + u'\n');
    if (start < 0) {
        ADD_FAILURE() << "the guide has no section \"" << heading.toStdString() << '"';
        return {};
    }
    const qsizetype end = text.indexOf(QStringLiteral("\n#"), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The cells of each table row of section whose first cell is not the header's.
std::vector<QStringList> tableRows(const QString &section)
{
    std::vector<QStringList> rows;
    for (const QString &line : section.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("| ")) || line.startsWith(QStringLiteral("|---"))) {
            continue;
        }
        QStringList cells = line.split(u'|');
        cells = cells.mid(1, cells.size() - 2);
        for (QString &cell : cells) {
            cell = cell.trimmed().remove(u'`');
        }
        rows.push_back(cells);
    }
    if (!rows.empty()) {
        // The header.
        rows.erase(rows.begin());
    }
    return rows;
}

TEST(IntegrationGuideTables, ReasonsAreTheRecordsWords)
{
    std::set<std::string> code;
    // The reasons are numbered from none on; the first number without a word ends them.
    for (int value = 0;; ++value) {
        const QString text = utils::updateReasonText(static_cast<utils::UpdateReason>(value));
        if (text.isEmpty()) {
            break;
        }
        code.insert(text.toStdString());
    }
    ASSERT_TRUE(code.contains("digest-mismatch"));

    std::set<std::string> guide;
    for (const QStringList &cells : tableRows(guideSection(QStringLiteral("## Why an update failed")))) {
        guide.insert(cells.at(0).toStdString());
    }
    EXPECT_EQ(guide, code);
}

using ExitRow = std::tuple<std::string, int, std::string, std::string>;

TEST(IntegrationGuideTables, ExitCodesInWordsAreTheCodesRows)
{
    std::set<ExitRow> code;
    for (const updater::ExitCodeRow &row : updater::exitCodeRows()) {
        code.emplace(updater::exitCodeSourceText(row.source).toStdString(), row.code,
                     updater::exitMeaningText(row.meaning).toStdString(), row.description.toString().toStdString());
    }
    ASSERT_GT(code.size(), 30U);

    std::set<ExitRow> guide;
    for (const QStringList &cells : tableRows(guideSection(QStringLiteral("### Exit codes in words")))) {
        ASSERT_GE(cells.size(), 5) << cells.join(u'|').toStdString();
        bool number = false;
        const int exitCode = cells.at(1).toInt(&number);
        EXPECT_TRUE(number) << cells.join(u'|').toStdString();
        EXPECT_FALSE(cells.at(4).isEmpty()) << "no source: " << cells.join(u'|').toStdString();
        guide.emplace(cells.at(0).toStdString(), exitCode, cells.at(2).toStdString(), cells.at(3).toStdString());
    }
    EXPECT_EQ(guide, code);
}

} // namespace
