// What the redaction of logged values costs the updater's start: the relaunch
// command line that the main application hands over, through both filters as
// the updater logs it, and one setup path through the user-name filter. The
// first call, which also asks the system for what the filters keep for later
// calls, is timed on its own; so is the memory that hostile arguments of 4 MiB
// take while they are hidden.

#include "utils/redaction.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>

// Every allocation of the process counted, to tell the peak that hiding one
// argument reaches. Qt's containers allocate with malloc, the standard ones
// through operator new, which calls it.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<long long> allocated{0};
std::atomic<long long> peakAllocated{0};

void *counted(void *pointer)
{
    if (pointer != nullptr) {
        const long long now = allocated += static_cast<long long>(malloc_usable_size(pointer));
        long long peak = peakAllocated.load();
        while (now > peak && !peakAllocated.compare_exchange_weak(peak, now)) {
        }
    }
    return pointer;
}

void uncounted(void *pointer)
{
    if (pointer != nullptr) {
        allocated -= static_cast<long long>(malloc_usable_size(pointer));
    }
}

} // namespace

extern "C" {
void *malloc(std::size_t size) noexcept
{
    return counted(__libc_malloc(size));
}
void *calloc(std::size_t count, std::size_t size) noexcept
{
    return counted(__libc_calloc(count, size));
}
void *realloc(void *pointer, std::size_t size) noexcept
{
    const long long before = pointer != nullptr ? static_cast<long long>(malloc_usable_size(pointer)) : 0;
    void *moved = __libc_realloc(pointer, size);
    if (moved != nullptr || size == 0) {
        allocated -= before;
        counted(moved);
    }
    return moved;
}
void *memalign(std::size_t alignment, std::size_t size) noexcept
{
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **pointer, std::size_t alignment, std::size_t size) noexcept
{
    *pointer = counted(__libc_memalign(alignment, size));
    return *pointer != nullptr ? 0 : 12; // ENOMEM
}
void free(void *pointer) noexcept
{
    uncounted(pointer);
    __libc_free(pointer);
}
}
#endif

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

#if defined(__GLIBC__)
// The peak of memory that hiding one argument of 4 MiB of characters takes,
// beyond the argument itself, as a multiple of the argument's own storage
// (two bytes a character).
void printHidingMemory()
{
    constexpr qsizetype size = 4 * 1024 * 1024;
    for (const char *piece : {"@", "://", "a:", "%25", "a ", "x@y.com ", "eyJ.", "\\\\", "--token=", "/u:p@h"}) {
        const QString argument = QString::fromLatin1(piece).repeated(size / qsizetype(std::strlen(piece)));
        const QStringList arguments{argument};
        const long long base = allocated.load();
        peakAllocated.store(base);
        {
            const QStringList logged = utils::redactArguments(arguments);
            benchmark::DoNotOptimize(logged);
        }
        const double input = double(argument.size()) * 2;
        std::printf("redaction_memory %-10s peak %6.1f MiB, %4.1f x the argument\n", piece,
                    double(peakAllocated.load() - base) / (1024.0 * 1024.0), double(peakAllocated.load() - base) / input);
    }
}
#endif

// Microseconds that one call takes.
template <class Call>
double microseconds(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char **argv)
{
    // The one call that an updater start pays in full, before the benchmarks
    // have warmed anything up, by filter: the secrets filter, then the
    // user-name filter, whose first call also asks the system for the
    // account's home folder; then the same call again.
    const QStringList arguments = relaunchCommandLine();
    QStringList secretsHidden;
    const double secrets = microseconds([&] { secretsHidden = utils::redactTokens(arguments); });
    const double userNames = microseconds([&] { benchmark::DoNotOptimize(utils::anonymizeUserPaths(secretsHidden)); });
    const double again = microseconds([&] { benchmark::DoNotOptimize(utils::redactArguments(arguments)); });
    std::printf("redaction_first_call %.1f us (secrets %.1f us, user names %.1f us); second call %.1f us\n",
                secrets + userNames, secrets, userNames, again);

#if defined(__GLIBC__)
    printHidingMemory();
#endif

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
