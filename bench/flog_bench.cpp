// What one written log line costs: flog through the global logger into a file
// hook, spdlog with the same content into a synchronous file sink, and the floor,
// write(2) of the finished line bytes. Also the cost of an entry that is built
// and then dropped below the logger's threshold.

#include "flog/call_site.h"
#include "flog/logger.h"
#include "flog/hooks.h"
#include "flog/detail/line_format.h"
#include "flog/qt.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The content of a typical entry of the updater: object tag, message, a
// framework string, an integer and a three-element string list.
struct typical_content {
    typical_content() { owner.setObjectName(QStringLiteral("updater")); }

    QObject owner;
    QString version = QStringLiteral("9.24.1 production");
    int exit_code = 0;
    QStringList arguments{QStringLiteral("--launchid=Qx7Rk2mWp9Lc4Vb8Nz1T"), QStringLiteral("--console"),
                          QStringLiteral("C:/Program Files/corventa/corventa.exe")};
};

typical_content &content()
{
    static typical_content instance;
    return instance;
}

QTemporaryDir &temp_dir()
{
    static QTemporaryDir dir;
    return dir;
}

std::string temp_path(const char *name)
{
    return temp_dir().filePath(QString::fromUtf8(name)).toStdString();
}

void log_typical_entry(flog::output_hook &target, flog::level level)
{
    const typical_content &c = content();
    FLOG_LOG(target, level) << flog::object_tag(&c.owner) << "launching setup process"
                            << flog::field("version", c.version) << flog::field("exitCode", c.exit_code)
                            << flog::field("arguments", c.arguments);
}

// The same content through spdlog, rendered the way a spdlog user would.
void spdlog_typical_entry(spdlog::logger &logger)
{
    const typical_content &c = content();
    logger.info("{:<54} func={} obj={}({}, name = {}) version={} exitCode={} arguments=[{}]", "launching setup process",
                "{anonymous}::log_typical_entry", c.owner.metaObject()->className(), fmt::ptr(&c.owner),
                c.owner.objectName().toStdString(), c.version.toStdString(), c.exit_code,
                c.arguments.join(QLatin1Char(',')).toStdString());
}

std::shared_ptr<spdlog::logger> make_spdlog(const std::string &path)
{
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    auto logger = std::make_shared<spdlog::logger>("bench", std::move(sink));
    logger->set_pattern("INFO[%Y-%m-%d %H:%M:%S.%e] %v", spdlog::pattern_time_type::utc);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// The finished bytes of one flog line of the typical entry.
std::string typical_line()
{
    struct string_hook : flog::output_hook {
        std::string text;
        void output(const flog::entry &e) override
        {
            std::ostringstream out;
            flog::detail::print_line(out, e, false);
            text = out.str();
        }
    } hook;
    log_typical_entry(hook, flog::level::info);
    return hook.text;
}

std::string last_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        last = line;
    }
    return last + "\n";
}

// --- flog into a file hook through the global logger

void flog_setup(const benchmark::State &)
{
    flog::global_logger.set_level(flog::level::info);
    flog::global_logger.add_hook(std::make_unique<flog::file_hook>(temp_path("flog.log")));
}

void flog_teardown(const benchmark::State &)
{
    flog::global_logger.remove_all_hooks();
    std::remove(temp_path("flog.log").c_str());
}

void flog_file_line(benchmark::State &state)
{
    for (auto _ : state) {
        log_typical_entry(flog::global_logger, flog::level::info);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(flog_file_line)->Setup(flog_setup)->Teardown(flog_teardown)->UseRealTime()->Threads(1)->Threads(2);

// --- spdlog, synchronous file sink, flushed after every line

std::shared_ptr<spdlog::logger> spdlog_logger;

void spdlog_setup(const benchmark::State &)
{
    spdlog_logger = make_spdlog(temp_path("spdlog.log"));
}

void spdlog_teardown(const benchmark::State &)
{
    spdlog_logger.reset();
    std::remove(temp_path("spdlog.log").c_str());
}

void spdlog_file_line(benchmark::State &state)
{
    for (auto _ : state) {
        spdlog_typical_entry(*spdlog_logger);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(spdlog_file_line)->Setup(spdlog_setup)->Teardown(spdlog_teardown)->UseRealTime()->Threads(1)->Threads(2);

// --- the floor: write(2) of the finished line to a file opened for appending

int floor_fd = -1;
std::string floor_line;

void floor_setup(const benchmark::State &)
{
    floor_line = typical_line();
    floor_fd = ::open(temp_path("floor.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void floor_teardown(const benchmark::State &)
{
    ::close(floor_fd);
    std::remove(temp_path("floor.log").c_str());
}

void write_floor(benchmark::State &state)
{
    if (floor_fd < 0) {
        state.SkipWithError("cannot open the floor's file");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(floor_fd, floor_line.data(), floor_line.size()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(write_floor)->Setup(floor_setup)->Teardown(floor_teardown)->UseRealTime()->Threads(1)->Threads(2);

// --- an entry built in full and dropped by the logger's threshold

void flog_entry_dropped(benchmark::State &state)
{
    flog::global_logger.set_level(flog::level::info);
    for (auto _ : state) {
        log_typical_entry(flog::global_logger, flog::level::debug);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(flog_entry_dropped)->UseRealTime()->Threads(1);

// --- an entry built and formatted in full, the line then discarded: the part
// of a written line that is flog's own work, measured with warm caches

void flog_entry_formatted(benchmark::State &state)
{
    struct discarding_hook : flog::output_hook {
        void output(const flog::entry &e) override
        {
            flog::detail::line_text text;
            flog::detail::format_line(text, e, false);
            benchmark::DoNotOptimize(text.view().data());
        }
    } hook;
    for (auto _ : state) {
        log_typical_entry(hook, flog::level::info);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(flog_entry_formatted)->UseRealTime()->Threads(1);

// The comparison is only fair when both libraries write lines of one length.
bool lines_match()
{
    {
        flog::file_hook hook(temp_path("check-flog.log"));
        log_typical_entry(hook, flog::level::info);
    }
    spdlog_typical_entry(*make_spdlog(temp_path("check-spdlog.log")));
    const std::string flog_line = last_line(temp_path("check-flog.log"));
    const std::string spdlog_line = last_line(temp_path("check-spdlog.log"));
    std::remove(temp_path("check-flog.log").c_str());
    std::remove(temp_path("check-spdlog.log").c_str());
    std::fprintf(stderr, "flog line   (%zu bytes): %s", flog_line.size(), flog_line.c_str());
    std::fprintf(stderr, "spdlog line (%zu bytes): %s", spdlog_line.size(), spdlog_line.c_str());
    return flog_line.size() == spdlog_line.size() && flog_line.size() == typical_line().size();
}

} // namespace

int main(int argc, char **argv)
{
    if (!temp_dir().isValid() || !lines_match()) {
        std::fprintf(stderr, "flog_bench: the flog and spdlog lines differ in length\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
