#pragma once

#include "platform/processes.h"

#include <QObject>
#include <QTimer>

#include <chrono>

#if defined(Q_OS_WIN)
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

// Waits inside the event loop for another process to end, for at most a given
// time. It watches the process itself, never its id, which the system may give
// to a new process meanwhile. Exactly one of ended and timedOut is emitted,
// once.
class ProcessWatch : public QObject {
    Q_OBJECT

public:
    // Takes over an open handle of platform::open_process.
    ProcessWatch(platform::process_handle process, std::chrono::milliseconds limit);
    ~ProcessWatch() override;

    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    // Whether the process still runs, also after the limit has passed.
    bool processRunning() const;

signals:
    void ended();
    void timedOut();

private:
    void finish(bool processEnded);

    platform::process_handle handle;
#if defined(Q_OS_WIN)
    QWinEventNotifier notifier;
#else
    QSocketNotifier notifier;
#endif
    QTimer limitTimer;
};
