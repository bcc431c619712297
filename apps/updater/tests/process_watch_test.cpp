// Waiting for another process inside the event loop, against real processes
// (waitpid_test_child, which runs until its release file appears): the system
// handle of platform::open_process and the ProcessWatch on top of it.

#include "process_watch.h"

#include "held_process.h"
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::uint32_t pidOf(const HeldProcess &held)
{
    return static_cast<std::uint32_t>(held.pid());
}

class ProcessWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    std::unique_ptr<ProcessWatch> watch(std::uint32_t pid, std::chrono::milliseconds limit)
    {
        platform::result<platform::process_handle> opened = platform::open_process(pid);
        EXPECT_TRUE(opened && opened->is_open()) << "error " << opened.error();
        if (!opened || !opened->is_open()) {
            return nullptr;
        }
        auto result = std::make_unique<ProcessWatch>(std::move(*opened), limit);
        QObject::connect(result.get(), &ProcessWatch::ended, [this] { ++ended; });
        QObject::connect(result.get(), &ProcessWatch::timedOut, [this] { ++timedOut; });
        return result;
    }

    // Runs the event loop until done() holds or the time is over.
    static void spin(std::chrono::milliseconds time, const std::function<bool()> &done = [] { return false; })
    {
        const QDeadlineTimer deadline(time);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }

    bool signalled() const { return ended + timedOut > 0; }

    int argc = 1;
    char name[16] = "process_watch";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir temp;
    int ended = 0;
    int timedOut = 0;
};

TEST_F(ProcessWatchTest, EndsWhenTheProcessEnds)
{
    HeldProcess held(temp.path());
    const auto watching = watch(pidOf(held), 1min);
    ASSERT_NE(watching, nullptr);
    spin(500ms);
    EXPECT_FALSE(signalled()) << "the process still runs";

    held.end();
    spin(30s, [this] { return signalled(); });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(timedOut, 0);
}

TEST_F(ProcessWatchTest, AProcessThatEndedAfterItWasOpenedCountsAsEnded)
{
    // Its id may already be free; the handle still stands for it.
    HeldProcess held(temp.path());
    platform::result<platform::process_handle> opened = platform::open_process(pidOf(held));
    ASSERT_TRUE(opened && opened->is_open()) << "error " << opened.error();
    held.end();

    const ProcessWatch watching(std::move(*opened), 1min);
    QObject::connect(&watching, &ProcessWatch::ended, [this] { ++ended; });
    spin(30s, [this] { return signalled(); });
    EXPECT_EQ(ended, 1);
}

TEST_F(ProcessWatchTest, GivesUpOnceAtTheLimit)
{
    HeldProcess held(temp.path());
    const auto watching = watch(pidOf(held), 200ms);
    ASSERT_NE(watching, nullptr);
    spin(30s, [this] { return signalled(); });
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(ended, 0);

    // Nothing more once it has given up, not even when the process ends.
    held.end();
    spin(500ms);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(ended, 0);
}

TEST_F(ProcessWatchTest, AnIdWithoutAProcessIsNotRunning)
{
    std::vector<std::uint32_t> pids{0, 4'294'967'292};
#if !defined(_WIN32)
    // Windows keeps the id of an ended process while a handle to it is open
    // anywhere; Linux frees it once the process is reaped.
    {
        HeldProcess held(temp.path());
        held.end();
        pids.push_back(pidOf(held));
    }
#endif
    for (const std::uint32_t pid : pids) {
        const platform::result<platform::process_handle> opened = platform::open_process(pid);
        EXPECT_TRUE(opened && !opened->is_open()) << pid << ": error " << opened.error();
    }
}

} // namespace
