#include "start_gate.h"

#include <utility>

namespace updater {

StartGate::StartGate(std::chrono::milliseconds delayLength, bool holdForProcess)
    : waiting(holdForProcess)
{
    delay.setSingleShot(true);
    delay.setTimerType(Qt::CoarseTimer);
    connect(&delay, &QTimer::timeout, this, [this] {
        delayOver = true;
        openWhenReady();
    });
    delay.start(delayLength);
    limit.setSingleShot(true);
    limit.setTimerType(Qt::CoarseTimer);
    connect(&limit, &QTimer::timeout, this, [this] {
        process->stop();
        endWait();
        emit waitTimedOut();
        openWhenReady();
    });
}

void StartGate::waitFor(platform::process_handle handle, std::chrono::milliseconds longest)
{
    process = std::make_unique<ProcessEnd>(std::move(handle));
    connect(process.get(), &ProcessEnd::ended, this, [this] {
        endWait();
        emit processEnded();
        openWhenReady();
    });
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
    return process && process->running();
}

void StartGate::endWait()
{
    limit.stop();
    waiting = false;
}

void StartGate::openWhenReady()
{
    // Each of the two is reached once, so the gate opens once.
    if (delayOver && !waiting) {
        emit open();
    }
}

} // namespace updater
