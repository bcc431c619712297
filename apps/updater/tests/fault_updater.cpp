// What the fault tests share on every system.

#include "fault_updater.h"

#include "test_support/data_home.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace fault {

namespace {

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

std::vector<LogLine> parseLog(const QByteArray &text, const char *what)
{
    if (!text.isEmpty()) {
        EXPECT_TRUE(validUtf8(text)) << what << ": not UTF-8";
    }
    return logLines(text, what);
}

void Result::readOutputs(const QString &outPath, const QString &errPath)
{
    out = readFile(outPath);
    err = readFile(errPath);
    outLines = parseLog(out, "stdout");
    errLines = parseLog(err, "stderr");
}

void touch(const QString &path, const QDateTime &time)
{
    ASSERT_TRUE(writeFile(path) && setModified(path, time)) << path.toStdString();
}

std::optional<std::vector<std::string>> childArguments(const QString &program)
{
    const std::optional<ChildRecord> record = readRecord(program);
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
    waitFor([&program] { return childArguments(program).has_value(); });
    return childArguments(program);
}

void Faults::SetUp()
{
    ASSERT_TRUE(temp.isValid());
    dir = temp.path();
    dataHome = dir + QStringLiteral("/data");
    product = dataHome + QStringLiteral("/corventa");
    logs = product + QStringLiteral("/logs");
    bin = dir + QStringLiteral("/bin");
    home = dir + QStringLiteral("/home");
    for (const QString &path : {bin, home}) {
        ASSERT_TRUE(QDir().mkpath(path));
#if !defined(_WIN32)
        // The children write their records here, also as another user.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                    | QFileDevice::WriteOther | QFileDevice::ExeOther));
#endif
    }
#if !defined(_WIN32)
    ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadOther | QFileDevice::ExeOther));
#endif
    setup = test_support::placeProgram(QString::fromStdString(childPath), bin, QStringLiteral("setup"));
    app = test_support::placeProgram(QString::fromStdString(childPath), bin, QStringLiteral("app"));
    ASSERT_FALSE(setup.isEmpty() || app.isEmpty());
}

void Faults::expectOrderlyEnd(const Result &result)
{
    EXPECT_TRUE(result.ended) << "the updater hangs";
    EXPECT_EQ(result.signal, 0) << result.err.right(2000).toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.err.right(2000).toStdString();
}

QStringList Faults::logFiles(const QString &pattern) const
{
    return QDir(logs).entryList({pattern}, QDir::Files);
}

std::vector<LogLine> Faults::logFileLines() const
{
    const QStringList files = logFiles();
    EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    if (files.isEmpty()) {
        return {};
    }
    std::vector<LogLine> lines = parseLog(readFile(logs + u'/' + files.first()), "log file");
    EXPECT_GE(lines.size(), 4u) << "no banner";
    lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(4, std::ssize(lines)));
    return lines;
}

} // namespace fault
