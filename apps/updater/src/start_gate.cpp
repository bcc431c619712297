/*
 * Two conditions hold the gate shut, the running delay timer and the waiting flag; whichever
 * clears last finds the other clear in openWhenReady() and emits open().
 */
#include "start_gate.h"

#include <utility>

namespace updater {

StartGate::StartGate(std::chrono::milliseconds delayLength, bool holdForProcess)
    : waiting(holdForProcess)
{
    delay.setSingleShot(true);
    delay.setTimerType(Qt::CoarseTimer);
    // A single-shot timer is already inactive when its timeout arrives, so openWhenReady() sees
    // the delay as over.
    connect(&delay, &QTimer::timeout, this, &StartGate::openWhenReady);
    delay.start(delayLength);
    limit.setSingleShot(true);
    limit.setTimerType(Qt::CoarseTimer);
    connect(&limit, &QTimer::timeout, this, [this] { endWait(false); });
}

void StartGate::waitFor(platform::process_handle handle, std::chrono::milliseconds longest)
{
    process = std::make_unique<ProcessEnd>(std::move(handle));
    connect(process.get(), &ProcessEnd::ended, this, [this] { endWait(true); });
    waiting = true;
    limit.start(longest);
}

void StartGate::noWait()
{
    waiting = false;
    openWhenReady();
}

bool StartGate::processRunning() const
{
    // endWait() keeps the process object, so this still answers after a timeout; without waitFor()
    // it is false.
    return process && process->running();
}

void StartGate::endWait(bool processEnd)
{
    // Whichever comes first, the other is heard no more.
    process->stop();
    limit.stop();
    waiting = false;
    // Told before open(), so listeners learn how the wait ended before the setup is launched.
    if (processEnd) {
        emit processEnded();
    } else {
        emit waitTimedOut();
    }
    openWhenReady();
}

void StartGate::openWhenReady()
{
    // Each of the two is reached once, so the gate opens once.
    if (!delay.isActive() && !waiting) {
        emit open();
    }
}

} // namespace updater
