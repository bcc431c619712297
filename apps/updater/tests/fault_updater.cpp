// What the fault tests share on every system.

#include "fault_updater.h"

#include <algorithm>
#include <chrono>

namespace fault {

void touch(const QString &path, const QDateTime &time)
{
    // ASSERT_TRUE leaves only this function when it fails: the test is marked as failed, but the
    // caller carries on.
    ASSERT_TRUE(writeFile(path) && setModified(path, time)) << path.toStdString();
}

std::optional<std::vector<std::string>> childArguments(const QString &program)
{
    const std::optional<ChildRecord> record = readRecord(program);
    // No record gives nullopt, while a child started without arguments gives an empty vector, so
    // cases can tell the two apart.
    if (!record.has_value()) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (const QByteArray &argument : record->rawArguments) {
        arguments.push_back(argument.toStdString());
    }
    return arguments;
}

std::optional<std::vector<std::string>> awaitChildArguments(const QString &program)
{
    // The wait's own outcome is dropped; the read after it decides, so a child that never shows up
    // yields nullopt.
    waitFor([&program] { return childArguments(program).has_value(); });
    return childArguments(program);
}

UpdaterFaults::UpdaterFaults()
    : UpdaterSandbox(QString::fromStdString(updaterPath), {.child = QString::fromStdString(childPath)})
{
}

void UpdaterFaults::SetUp()
{
    ASSERT_TRUE(valid());
}

Result UpdaterFaults::run(Launch launch)
{
    launch.timeout = std::chrono::seconds(90);
    return UpdaterSandbox::run(std::move(launch));
}

void UpdaterFaults::expectOrderlyEnd(const Result &result)
{
    EXPECT_TRUE(result.ended) << "the updater hangs";
    EXPECT_EQ(result.signal, 0) << result.err.right(2000).toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
}

std::vector<LogLine> UpdaterFaults::logFileLines() const
{
    const QStringList files = logFiles(QStringLiteral("updater-production-*.log"));
    EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    if (files.isEmpty()) {
        return {};
    }
    std::vector<LogLine> lines = readLog(readFile(logs + u'/' + files.first()), "log file");
    EXPECT_GE(lines.size(), 4u) << "no banner";
    lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(4, std::ssize(lines)));
    return lines;
}

} // namespace fault
