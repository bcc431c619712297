#include "process_watch.h"

#include <utility>

ProcessWatch::ProcessWatch(platform::process_handle process, std::chrono::milliseconds limit)
    : handle(std::move(process))
#if defined(Q_OS_WIN)
    , notifier(reinterpret_cast<Qt::HANDLE>(handle.native()))
#else
    , notifier(static_cast<qintptr>(handle.native()), QSocketNotifier::Read)
#endif
{
#if defined(Q_OS_WIN)
    connect(&notifier, &QWinEventNotifier::activated, this, [this] { finish(true); });
#else
    connect(&notifier, &QSocketNotifier::activated, this, [this] { finish(true); });
#endif
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::CoarseTimer);
    connect(&limitTimer, &QTimer::timeout, this, [this] { finish(false); });
    limitTimer.start(limit);
}

ProcessWatch::~ProcessWatch()
{
    // The notifier lets go of the handle before the handle is closed.
    notifier.setEnabled(false);
}

bool ProcessWatch::processRunning() const
{
    return platform::process_running(handle);
}

void ProcessWatch::finish(bool processEnded)
{
    // An ended process stays signalled: the notifier would fire again and again.
    notifier.setEnabled(false);
    limitTimer.stop();
    if (processEnded) {
        emit ended();
    } else {
        emit timedOut();
    }
}
