// What the redaction of logged values costs the updater's start: the relaunch
// command line that the main application hands over, through both filters as
// the updater logs it, and one setup path through the user-name filter. The
// first call, which also builds what the filters keep for later calls, is
// timed on its own.

#include "utils/redaction.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

// A relaunch command line as the application passes it: its program, a few
// plain options, a path below the profile, a token and a deep link.
QStringList relaunchCommandLine()
{
    return {QStringLiteral(R"(C:\Users\ana.lima\AppData\Local\corventa\corventa.exe)"),
            QStringLiteral("--restart-after-update"),
            QStringLiteral("--profile-dir=C:\\Users\\ana.lima\\AppData\\Roaming\\corventa\\profiles\\default"),
            QStringLiteral("--lang=pt-BR"),
            QStringLiteral("--session=restore"),
            QStringLiteral("--refresh-token=8f2c1e0b7a6d4f3e9c5b2a1d0e7f6c5b"),
            QStringLiteral("corventa://open?workspace=team-42&view=board&tab=3"),
            QStringLiteral("--window-state=maximized")};
}

const QString setupPath = QStringLiteral(R"(C:\Users\ana.lima\AppData\Local\Temp\corventa-setup-9.24.1.exe)");

void redaction_relaunch_command_line(benchmark::State &state)
{
    const QStringList arguments = relaunchCommandLine();
    for (auto _ : state) {
        QStringList logged = utils::redactArguments(arguments);
        benchmark::DoNotOptimize(logged);
    }
}
BENCHMARK(redaction_relaunch_command_line);

void redaction_setup_path(benchmark::State &state)
{
    for (auto _ : state) {
        QString logged = utils::anonymizeUserPath(setupPath);
        benchmark::DoNotOptimize(logged);
    }
}
BENCHMARK(redaction_setup_path);

// Relaunch arguments of 2 MB made of the shapes that cost a search the most
// when it looks at the rest of the text again for every repetition. Linear
// searches take about the same time for each shape.
QString hostileArgument(int shape)
{
    constexpr qsizetype size = 2 * 1024 * 1024;
    const auto repeated = [](QLatin1StringView piece, QLatin1StringView end) {
        return QString(piece).repeated(size / piece.size()) + end;
    };
    switch (shape) {
    case 0:
        return repeated(QLatin1StringView("://"), QLatin1StringView("@h"));
    case 1:
        return repeated(QLatin1StringView("a:"), QLatin1StringView("@h"));
    case 2:
        return repeated(QLatin1StringView("@"), QLatin1StringView("x"));
    default:
        return repeated(QLatin1StringView("%25"), QLatin1StringView("token%3Dv"));
    }
}

void redaction_hostile_2mb(benchmark::State &state)
{
    const QStringList arguments{hostileArgument(int(state.range(0)))};
    for (auto _ : state) {
        QStringList logged = utils::redactArguments(arguments);
        benchmark::DoNotOptimize(logged);
    }
}
// ://, a:, @, %25 repeated.
BENCHMARK(redaction_hostile_2mb)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The one call that an updater start pays in full, before the benchmarks
    // have warmed anything up.
    const auto start = std::chrono::steady_clock::now();
    const QStringList first = utils::redactArguments(relaunchCommandLine());
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(first);
    std::printf("redaction_first_call %.1f us\n", elapsed.count());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
