// The entry point of the real updater binary: --help, -h and --version print
// and end without a trace, and after "--" they belong to the application.
// Each run has a data folder of its own.

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = QStringLiteral(UPDATER_PATH);

// One run of the updater in a sandbox of its own, which ends by itself.
struct MainRun {
    void run(const QStringList &arguments)
    {
        result = sandbox.run({.arguments = arguments});
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0);
    }

    UpdaterSandbox sandbox{updaterPath, {.child = QStringLiteral(UPDATER_TEST_CHILD)}};
    Result result;
};

struct PrintCase {
    std::string name;
    // The setup program's path is added as --setup=, in front.
    QStringList arguments;
    // Lines that standard output must hold, each a line of its own.
    QStringList lines;
};

void PrintTo(const PrintCase &c, std::ostream *out)
{
    *out << c.name;
}

const QStringList usageLines = {
    "Usage: updater --setup=<setup program> [<option>...] -- [<application> [<argument>...]]",
    "  --setup=<path>     the setup program to run",
    "  --waitpid=<pid>    start the setup only once that process has ended (at most a minute)",
    "  --sha256=<hex>     run the setup only if its SHA-256 digest matches",
    "  -h, --help         print this help and exit",
    "  --version          print the version and exit",
};

class PrintsAndEnds : public ::testing::TestWithParam<PrintCase> {};

// Nothing else happens: no entry, no log file, no setup.
TEST_P(PrintsAndEnds, WithoutATrace)
{
    const PrintCase &c = GetParam();
    MainRun run;
    ASSERT_TRUE(run.sandbox.valid());
    run.run(QStringList{"--setup=" + run.sandbox.setup} + c.arguments);

    const QByteArray &out = run.result.out;
    QStringList lines;
    for (const std::string &line : textLines(out, "stdout")) {
        lines.append(QString::fromStdString(line));
    }
    for (const QString &line : c.lines) {
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\nin:\n" << out.toStdString();
    }
    EXPECT_FALSE(out.contains("func=")) << out.toStdString();
    EXPECT_TRUE(run.result.err.isEmpty()) << run.result.err.toStdString();
    EXPECT_TRUE(QDir(run.sandbox.dataHome).isEmpty()) << "data folder written";
    EXPECT_FALSE(readRecord(run.sandbox.setup).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Main, PrintsAndEnds,
    ::testing::Values(PrintCase{"Help", {"--help"}, usageLines},
                      PrintCase{"ShortHelpAmongOtherOptions",
                                {"--launchid=x", "--waitpid=1", "-h", "--", "app"},
                                usageLines},
                      PrintCase{"Version", {"--version"}, {"corventa updater 9.24.1 (production)"}}),
    [](const ::testing::TestParamInfo<PrintCase> &param) { return param.param.name; });

TEST(MainCommandLine, HelpAfterTheSeparatorBelongsToTheApplication)
{
    MainRun run;
    ASSERT_TRUE(run.sandbox.valid());
    run.run({"--", "app", "--help", "--version"});
    EXPECT_FALSE(run.result.out.contains("Usage:")) << run.result.out.toStdString();
    EXPECT_EQ(run.result.logFileNames.size(), 1) << run.result.logFileNames.join(u' ').toStdString();
    EXPECT_EQ(messagesOf(run.result.entries()), (std::vector<std::string>{starting, noSetup}));
}

TEST(MainHelp, ListsTheInstallerOptions)
{
    UpdaterSandbox sandbox(updaterPath);
    const Result result = sandbox.run({.arguments = {QStringLiteral("--help")}, .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(result.ended);
    const QByteArray &out = result.out;
    for (const char *option : {"  --installer=<kind> ", "  --setup-arg=<arg>  "}) {
        EXPECT_TRUE(out.contains(option)) << option << "\nin:\n" << out.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
