// The start gate's wait for another process inside the event loop, against
// real processes (waitpid_test_child, which runs until its release file
// appears): the system handle of platform::open_process, the ProcessEnd on
// it, and the gate on top of both.

#include "start_gate.h"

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

class StartGateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    // A gate without delay, waiting for the process pid for at most limit.
    std::unique_ptr<updater::StartGate> waitFor(std::uint32_t pid, std::chrono::milliseconds limit)
    {
        platform::result<platform::process_handle> opened = platform::open_process(pid);
        EXPECT_TRUE(opened && opened->is_open()) << "error " << opened.error();
        if (!opened || !opened->is_open()) {
            return nullptr;
        }
        return waitFor(std::move(*opened), limit);
    }

    std::unique_ptr<updater::StartGate> waitFor(platform::process_handle process, std::chrono::milliseconds limit)
    {
        auto gate = std::make_unique<updater::StartGate>(0ms, true);
        QObject::connect(gate.get(), &updater::StartGate::processEnded, [this] { ++ended; });
        QObject::connect(gate.get(), &updater::StartGate::waitTimedOut, [this] { ++timedOut; });
        QObject::connect(gate.get(), &updater::StartGate::open, [this] { ++opens; });
        gate->waitFor(std::move(process), limit);
        return gate;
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
    char name[16] = "start_gate";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir temp;
    int ended = 0;
    int timedOut = 0;
    int opens = 0;
};

TEST_F(StartGateTest, OpensWhenTheProcessEnds)
{
    HeldProcess held(temp.path());
    const auto gate = waitFor(pidOf(held), 1min);
    ASSERT_NE(gate, nullptr);
    spin(500ms);
    EXPECT_FALSE(signalled()) << "the process still runs";
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(gate->processRunning());

    held.end();
    spin(30s, [this] { return signalled(); });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(gate->processRunning());
}

TEST_F(StartGateTest, AProcessThatEndedAfterItWasOpenedCountsAsEnded)
{
    // Its id may already be free; the handle still stands for it.
    HeldProcess held(temp.path());
    platform::result<platform::process_handle> handle = platform::open_process(pidOf(held));
    ASSERT_TRUE(handle && handle->is_open()) << "error " << handle.error();
    held.end();

    const auto gate = waitFor(std::move(*handle), 1min);
    spin(30s, [this] { return signalled(); });
    EXPECT_EQ(ended, 1);
}

TEST_F(StartGateTest, GivesUpOnceAtTheLimit)
{
    HeldProcess held(temp.path());
    const auto gate = waitFor(pidOf(held), 200ms);
    ASSERT_NE(gate, nullptr);
    spin(30s, [this] { return signalled(); });
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(gate->processRunning()) << "it outlived the wait";

    // Nothing more once it has given up, not even when the process ends.
    held.end();
    spin(500ms);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(opens, 1);
}

// However soon the wait ends, the gate stays shut until the delay has passed.
TEST_F(StartGateTest, OpensNoEarlierThanTheDelay)
{
    updater::StartGate gate(300ms, true);
    QObject::connect(&gate, &updater::StartGate::open, [this] { ++opens; });
    // A coarse timer may fire up to 5 % early.
    const QDeadlineTimer delay(280ms);
    gate.noWait();
    EXPECT_EQ(opens, 0);
    spin(30s, [this] { return opens > 0; });
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(delay.hasExpired());
    spin(400ms);
    EXPECT_EQ(opens, 1);
}

TEST_F(StartGateTest, AnIdWithoutAProcessIsNotRunning)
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
