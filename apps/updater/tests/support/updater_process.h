#pragma once

// The part of a run that each system does its own way: starting the process
// with its streams, waiting for it and ending it by force.

#include "updater_run.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace updater_test {

struct ProcessSetup {
    QString program;
    QString workingDirectory;
    // "NAME=value", the whole environment.
    QStringList environment;
    // Where standard output and error go, as far as the launch's streams say.
    QString outPath;
    QString errPath;
};

class Process {
public:
    virtual ~Process() = default;
    virtual qint64 pid() const = 0;
    virtual bool running() = 0;
    // Waits until the process ends, at most timeout, and ends it by force
    // after that; fills in how it ended.
    virtual void wait(std::chrono::seconds timeout, Result &result) = 0;
};

// Null when it cannot be started, which has failed the test.
std::unique_ptr<Process> startProcess(const Launch &launch, const ProcessSetup &setup);

} // namespace updater_test
