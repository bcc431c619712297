// Many threads log at once through the global logger to a log file and to the
// standard streams, while framework messages arrive from worker threads
// through the message bridge. Every line has to come out whole and exactly
// once, in each thread's own order. Built with ThreadSanitizer this is also
// the race check of the hooks.

#include "flog/call_site.h"
#include "flog/hooks.h"
#include "flog/detail/line_format.h"
#include "flog/message_handler.h"
#include "flog/logger.h"
#include "test_support/log_lines.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// QThread::wait() learns of the thread's end through the framework's own
// futex-based mutex, which the race detector cannot see; the thread's wait
// condition then looks destroyed while still in use. Only that is silenced.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n";
}
#endif

namespace {

constexpr int loggerThreads = 4;
constexpr int entriesPerLogger = 1500;
constexpr int frameworkThreads = 2;
constexpr int messagesPerFrameworkThread = 800;
constexpr int mainEntries = 800;
// Every so many framework messages, one that the framework itself raises.
constexpr int frameworkOwnEvery = 20;

// Length of the padding of a message: up to well past the point where a
// formatted line no longer fits the formatter's inline buffer.
std::size_t paddingOf(int source, int sequence)
{
    return static_cast<std::size_t>((sequence * 37 + source * 11) % 1600);
}

std::string messageOf(char kind, int source, int sequence)
{
    return std::string(1, kind) + std::to_string(source) + " #" + std::to_string(sequence) + ' '
        + std::string(paddingOf(source, sequence), 'x');
}

flog::level levelOf(int sequence)
{
    return static_cast<flog::level>(sequence % 4); // debug to error: both standard streams
}

// Points standard output or error at a file for the lifetime of the object.
class Redirect {
public:
    Redirect(int fd, const QString &path)
        : m_fd(fd)
        , m_saved(::dup(fd))
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }
    ~Redirect()
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
    int m_fd;
    int m_saved;
};

// Every line of a captured stream or the log file; what is no log line (a
// sanitizer's report, say) is passed on to the real standard error.
QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QList<QByteArray> lines;
    for (const std::string &line : test_support::textLines(file.readAll(), qPrintable(path))) {
        static const QRegularExpression tag(QStringLiteral("^(DEBU|INFO|WARN|ERRO)\\["));
        if (!tag.match(QString::fromStdString(line)).hasMatch()) {
            std::cerr << line << '\n';
        }
        lines.append(QByteArray::fromStdString(line));
    }
    return lines;
}

struct Tally {
    // Last sequence number seen per source ("t0", "q1", "m0").
    std::map<std::string, int> last;
    std::map<std::string, int> count;
    int frameworkOwn = 0;
    int banner = 0;
};

// One whole line: the level tag that belongs to its sequence number, the
// padding that belongs to it, and the fields of its kind.
void checkLine(const QByteArray &raw, Tally &tally)
{
    static const QRegularExpression ours(QStringLiteral(
        R"(^(DEBU|INFO|WARN|ERRO)\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] ([tqm])(\d+) #(\d+) (x*) +func=(\S+) (.*)$)"));
    static const QRegularExpression frameworkOwn(QStringLiteral(
        R"(^WARN\[[-0-9 :.]{23}\] QString::arg: Argument missing: .*no placeholder.*, 7 +func=.+ category=default$)"));
    static const QRegularExpression banner(QStringLiteral(R"(^DEBU\[[-0-9 :.]{23}\] .* func=flog::file_hook::file_hook$)"));

    const QString line = QString::fromUtf8(raw);
    if (frameworkOwn.match(line).hasMatch()) {
        ++tally.frameworkOwn;
        return;
    }
    if (banner.match(line).hasMatch()) {
        ++tally.banner;
        return;
    }
    const QRegularExpressionMatch m = ours.match(line);
    if (!m.hasMatch()) {
        ADD_FAILURE() << "broken line: " << raw.left(200).toStdString();
        return;
    }
    const QString tag = m.captured(1);
    const char kind = m.captured(2).at(0).toLatin1();
    const int source = m.captured(3).toInt();
    const int sequence = m.captured(4).toInt();
    const auto padding = static_cast<std::size_t>(m.capturedLength(5));
    const QString fields = m.captured(7);

    const std::string key = std::string(1, kind) + std::to_string(source);
    EXPECT_EQ(padding, paddingOf(source, sequence)) << key << " #" << sequence;
    switch (kind) {
    case 't':
    case 'm':
        EXPECT_EQ(tag.toStdString(), flog::detail::level_tag(levelOf(sequence))) << key << " #" << sequence;
        EXPECT_EQ(fields, QStringLiteral("source=%1 seq=%2 note=a b=c,d").arg(QString::fromStdString(key)).arg(sequence));
        break;
    case 'q':
        EXPECT_EQ(tag, sequence % 2 == 0 ? QStringLiteral("WARN") : QStringLiteral("ERRO"));
        EXPECT_TRUE(fields.endsWith(QStringLiteral("category=default"))) << fields.toStdString();
        break;
    default:
        ADD_FAILURE() << "unknown kind " << kind;
    }

    const auto last = tally.last.find(key);
    if (last != tally.last.end()) {
        EXPECT_GT(sequence, last->second) << key << " out of order";
    }
    tally.last[key] = sequence;
    ++tally.count[key];
}

void logNumbered(char kind, int source, int sequence)
{
    const std::string key = std::string(1, kind) + std::to_string(source);
    FLOG_LOG(flog::global_logger, levelOf(sequence))
        << messageOf(kind, source, sequence) << flog::field("source", key) << flog::field("seq", sequence)
        << flog::field("note", "a b=c,d");
}

TEST(FlogStress, ConcurrentLinesStayWholeOnEveryHook)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("stress.log"));
    const QString outPath = dir.filePath(QStringLiteral("stdout.txt"));
    const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));

    {
        const Redirect out(STDOUT_FILENO, outPath);
        const Redirect err(STDERR_FILENO, errPath);

        flog::global_logger.set_level(flog::level::debug);
        qInstallMessageHandler(flog::flog_qt_message_handler);
        flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
        flog::global_logger.add_hook(std::make_unique<flog::file_hook>(logPath.toStdString()));

        constexpr int parties = loggerThreads + frameworkThreads + 1;
        std::latch start(parties);
        // Published by each framework thread after its last message: the
        // framework's own wait is invisible to the race detector.
        std::atomic<int> frameworkDone{0};

        std::vector<std::jthread> loggers;
        for (int t = 0; t < loggerThreads; ++t) {
            loggers.emplace_back([t, &start] {
                start.arrive_and_wait();
                for (int i = 0; i < entriesPerLogger; ++i) {
                    logNumbered('t', t, i);
                }
            });
        }

        std::vector<std::unique_ptr<QThread>> framework;
        for (int q = 0; q < frameworkThreads; ++q) {
            framework.emplace_back(QThread::create([q, &start, &frameworkDone] {
                start.arrive_and_wait();
                for (int i = 0; i < messagesPerFrameworkThread; ++i) {
                    const QByteArray text = QByteArray::fromStdString(messageOf('q', q, i));
                    if (i % 2 == 0) {
                        qWarning("%s", text.constData());
                    } else {
                        qCritical("%s", text.constData());
                    }
                    if (i % frameworkOwnEvery == 0) {
                        // A warning that the framework raises itself.
                        static_cast<void>(QStringLiteral("no placeholder").arg(7));
                    }
                }
                frameworkDone.fetch_add(1, std::memory_order_release);
            }));
            framework.back()->start();
        }

        start.arrive_and_wait();
        for (int i = 0; i < mainEntries; ++i) {
            logNumbered('m', 0, i);
        }

        loggers.clear();
        for (const auto &thread : framework) {
            EXPECT_TRUE(thread->wait());
        }
        EXPECT_EQ(frameworkDone.load(std::memory_order_acquire), frameworkThreads);

        qInstallMessageHandler(nullptr);
        flog::global_logger.remove_all_hooks();
    }

    std::map<std::string, int> expected;
    for (int t = 0; t < loggerThreads; ++t) {
        expected["t" + std::to_string(t)] = entriesPerLogger;
    }
    for (int q = 0; q < frameworkThreads; ++q) {
        expected["q" + std::to_string(q)] = messagesPerFrameworkThread;
    }
    expected["m0"] = mainEntries;
    const int frameworkOwnTotal = frameworkThreads * ((messagesPerFrameworkThread + frameworkOwnEvery - 1) / frameworkOwnEvery);

    Tally file;
    for (const QByteArray &line : linesOf(logPath)) {
        checkLine(line, file);
    }
    EXPECT_EQ(file.banner, 4);
    EXPECT_EQ(file.count, expected);
    EXPECT_EQ(file.frameworkOwn, frameworkOwnTotal);

    // Standard output and error together hold every entry once, each on the
    // stream its level belongs to.
    std::map<std::string, int> streamCount;
    int streamsFrameworkOwn = 0;
    for (const QString &path : {outPath, errPath}) {
        const bool errors = path == errPath;
        Tally stream;
        for (const QByteArray &line : linesOf(path)) {
            EXPECT_EQ(line.startsWith("ERRO"), errors) << line.left(80).toStdString();
            checkLine(line, stream);
        }
        EXPECT_EQ(stream.banner, 0);
        for (const auto &[key, count] : stream.count) {
            streamCount[key] += count;
        }
        streamsFrameworkOwn += stream.frameworkOwn;
    }
    EXPECT_EQ(streamCount, expected);
    EXPECT_EQ(streamsFrameworkOwn, frameworkOwnTotal);
}

} // namespace
