#pragma once

#include "process_end.h"

#include "platform/processes.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace updater {

// When the setup may start: once a delay has passed, which gives the
// application time to exit, and, when it is to be waited for, the process of
// the application has ended or the longest wait has passed. It says so once,
// with open(); whatever comes first, the setup starts no earlier than the delay.
class StartGate : public QObject {
    Q_OBJECT

public:
    // The delay starts now. With holdForProcess, the gate stays shut also until
    // waitFor() or noWait() says how the wait goes.
    StartGate(std::chrono::milliseconds delay, bool holdForProcess);

    StartGate(const StartGate &) = delete;
    StartGate &operator=(const StartGate &) = delete;

    // Waits for the process of an open handle for at most limit; exactly one
    // of processEnded and waitTimedOut follows, once.
    void waitFor(platform::process_handle process, std::chrono::milliseconds limit);
    // There is no process to wait for.
    void noWait();

    // Whether the process waited for still runs, also after the limit has passed.
    bool processRunning() const;

signals:
    void processEnded();
    void waitTimedOut();
    void open();

private:
    // The process ended (processEnd) or the limit passed.
    void endWait(bool processEnd);
    void openWhenReady();

    QTimer delay;
    QTimer limit;
    std::unique_ptr<ProcessEnd> process;
    bool waiting;
};

} // namespace updater
