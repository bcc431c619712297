// What a run of the updater does alike on every system: the sandbox, the
// environment, and reading back the streams and the log file.

#include "updater_run.h"

#include "updater_process.h"

#include "relocation.h"

#include "child_record.h"
#include "test_support/data_home.h"
#include "test_support/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <utility>

namespace updater_test {

namespace {

using namespace std::chrono_literals;

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // QStringDecoder converts only when its result is turned into a QString, so this unused
    // variable is what runs the decoding; hasError() would have nothing to report without it.
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QStringList updaterLogs(const QString &logs, const QString &launchId)
{
    // With the launch id "abc" the pattern is "updater-*-abc.log"; without an id every updater log
    // matches. A logs folder that does not exist gives an empty list, the same as a folder without
    // logs.
    const QString pattern =
        launchId.isEmpty() ? QStringLiteral("updater-*.log") : QStringLiteral("updater-*-") + launchId + QStringLiteral(".log");
    return QDir(logs).entryList({pattern}, QDir::Files);
}

// Whether the last whole line of a log file is the end of the loop.
bool endsTheLoop(const QByteArray &logFile)
{
    const QByteArray text = logFile.trimmed();
    // Without a line break lastIndexOf gives -1, so the text is taken from 0, the whole of it. A
    // line shorter than messageColumn leaves nothing to compare and counts as not ended.
    return text.mid(text.lastIndexOf('\n') + 1).mid(messageColumn).startsWith(exited);
}

} // namespace

std::vector<LogLine> readLog(const QByteArray &text, const char *what, QStringList *others)
{
    EXPECT_TRUE(validUtf8(text)) << what << ": not UTF-8";
    std::vector<LogLine> lines = logLines(text, what, others);
    // The publisher's tests read that line from the log file itself.
    if (platformChecksPublishers) {
        std::erase_if(lines, [](const LogLine &line) { return line.message == QLatin1String(publisherNotChecked); });
    }
    return lines;
}

std::vector<LogLine> Result::entries() const
{
    std::vector<LogLine> lines = fileLines;
    // Works on a copy, so fileLines keeps the log file hook's own lines for tests that look at
    // them, while comparisons of the whole message sequence do not depend on them.
    std::erase_if(lines, [](const LogLine &line) { return line.fields.startsWith(u"func=flog::file_hook::"); });
    return lines;
}

// The process may be null, when startProcess failed; the methods below check for that.
RunningUpdater::RunningUpdater(std::unique_ptr<Process> process, Launch launch, const ProcessSetup &setup,
                               QString logs)
    : m_process(std::move(process))
    , m_launch(std::move(launch))
    , m_outPath(setup.outPath)
    , m_errPath(setup.errPath)
    , m_logs(std::move(logs))
{
}

// Defined here, where updater_process.h makes Process a complete type that the unique_ptr can
// delete.
RunningUpdater::~RunningUpdater() = default;

qint64 RunningUpdater::pid() const
{
    return m_process ? m_process->pid() : 0;
}

bool RunningUpdater::running()
{
    return m_process && m_process->running();
}

bool RunningUpdater::waitForOutput(const char *message)
{
    const QDeadlineTimer deadline(60s);
    for (;;) {
        // Asked before the output is read: a process that writes the message and ends between the
        // two steps is still found. The other way round, its last output could be missed.
        const bool ended = !running();
        if (test_support::readFile(m_outPath).contains(message)) {
            return true;
        }
        if (ended || deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
}

Result RunningUpdater::finish()
{
    Result result;
    if (!m_process) {
        // Nothing was started, so the result keeps its defaults and no stream or log is read.
        return result;
    }
    // The streams are read only after this, when the process has ended by itself or by force.
    m_process->wait(m_launch.timeout, result);
    result.out = test_support::readFile(m_outPath);
    result.err = test_support::readFile(m_errPath);
    // A relaunched program inherits the updater's standard output.
    result.outLines = readLog(result.out, "stdout", &result.otherOut);
    result.errLines = readLog(result.err, "stderr");

    if (m_launch.awaitLogEnd) {
        // A second, full timeout: with 60 s, finish() may take up to 120 s in all. Reaching it
        // fails nothing here; the result then holds whatever has been written so far.
        const QDeadlineTimer deadline(m_launch.timeout);
        for (;;) {
            // Listed anew in each round, since the log may appear late. If more than one file
            // matches, neither condition can hold and the loop runs to its deadline.
            const QStringList files = updaterLogs(m_logs, m_launch.launchId);
            // A run without a log file of its own ends on the streams only.
            if ((files.size() == 1 && endsTheLoop(test_support::readFile(m_logs + u'/' + files.front())))
                || (files.isEmpty() && test_support::readFile(m_outPath).contains(exited)) || deadline.hasExpired()) {
                break;
            }
            QThread::msleep(100);
        }
        // The copy went on writing to the streams it inherited.
        result.out = test_support::readFile(m_outPath);
        result.err = test_support::readFile(m_errPath);
        // The file is read again from its start, so the lines kept from the first reading are
        // dropped first.
        result.otherOut.clear();
        result.outLines = readLog(result.out, "stdout", &result.otherOut);
        result.errLines = readLog(result.err, "stderr");
    }
    result.logFileNames = updaterLogs(m_logs, m_launch.launchId);
    // With no log or several, logFile and fileLines stay empty, and so does entries();
    // logFileNames still shows what was found.
    if (result.logFileNames.size() == 1) {
        result.logFileName = result.logFileNames.front();
        result.logFile = test_support::readFile(m_logs + u'/' + result.logFileName);
        result.fileLines = readLog(result.logFile, "log file");
    }
    return result;
}

UpdaterSandbox::UpdaterSandbox(QString updaterPath, const Placement &placement)
    : updater(std::move(updaterPath))
{
    EXPECT_TRUE(m_temp.isValid());
    dir = m_temp.path();
    dataHome = dir + u'/' + placement.dataName;
    product = dataHome + QStringLiteral("/corventa");
    logs = product + QStringLiteral("/logs");
    home = dir + QStringLiteral("/home");
    bin = dir + u'/' + placement.binName;
    temp = dir + QStringLiteral("/temp");
#if defined(_WIN32)
    updaterFolder = temp + u'/' + updater::copyFolderPrefix() + QStringLiteral("sandbox");
#else
    updaterFolder = QFileInfo(updater).absolutePath();
#endif
    m_valid = m_temp.isValid();
    // Only these folders are made here; product and logs are just paths. mkpath stands before
    // m_valid so that a failure does not keep the remaining folders from being tried.
    for (const QString &path : {dataHome, home, bin, temp}) {
        m_valid = QDir().mkpath(path) && m_valid;
    }
    // The children write their records in bin, also as another user.
    constexpr auto ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr auto othersEnter = QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString &path : {bin, home}) {
        // Other users may create files in bin and home; for a folder, the execute permission is
        // what lets them enter it.
        m_valid = QFile::setPermissions(path, ownerAll | othersEnter | QFileDevice::WriteOther) && m_valid;
    }
    // A temporary folder is open to its owner alone, which would shut other users out of bin and
    // home below it. They may enter and list it, but not write.
    m_valid = QFile::setPermissions(dir, ownerAll | othersEnter) && m_valid;
    // Without a child program, setup and app stay empty and the sandbox is still valid.
    if (!placement.child.isEmpty()) {
        setup = place(placement.child, QStringLiteral("setup"), placement.copies);
        app = place(placement.child, QStringLiteral("app"), placement.copies);
        m_valid = !setup.isEmpty() && !app.isEmpty() && m_valid;
    }
    EXPECT_TRUE(m_valid) << "the sandbox in " << dir.toStdString();
}

// Returns an empty string on failure, which includes a name already taken in bin, as neither way
// replaces a file. A test that writes to the placed program needs copy, since writing through a
// link would change the source for every test.
QString UpdaterSandbox::place(const QString &source, const QString &name, bool copy) const
{
    if (!copy) {
        return test_support::placeProgram(source, bin, name);
    }
    const QString path = test_support::programPath(bin, name);
    return QFile::copy(source, path) ? path : QString();
}

QStringList UpdaterSandbox::logFiles(const QString &pattern) const
{
    return QDir(logs).entryList({pattern}, QDir::Files);
}

QString UpdaterSandbox::defaultProgram()
{
#if defined(_WIN32)
    // Placed anew when a run's clean-up removed it.
    const QString name = QFileInfo(updater).fileName();
    const QString program = updaterFolder + u'/' + name;
    // Only the program is looked for; when it is gone, the folder and the marker are written again
    // along with it.
    if (!QFileInfo::exists(program)) {
        EXPECT_TRUE(QDir().mkpath(updaterFolder));
        EXPECT_TRUE(QFile::copy(updater, program));
        EXPECT_TRUE(test_support::writeFile(updaterFolder + u'/' + updater::copyMarkerName(),
                                            updater::copyMarker(name, QStringLiteral("sandbox"))));
    }
    return program;
#else
    return updater;
#endif
}

Result UpdaterSandbox::run(Launch launch)
{
    // start() returns an object even when no process could be started, so finish() can be called
    // on it directly.
    return start(std::move(launch))->finish();
}

std::unique_ptr<RunningUpdater> UpdaterSandbox::start(Launch launch)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    test_support::setDataHome(environment, dataHome);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(temp));
    environment.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(temp));
    // Inserted last, so a launch can replace the variables set above. Only the first equals sign
    // divides: "A=b=c" sets A to "b=c".
    for (const QString &setting : launch.environment) {
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    }
    // Each run gets its own stream files, stdout-1.txt for the first, so a program left over from
    // an earlier run cannot write into the output of a later one.
    const int number = ++m_runs;
    const ProcessSetup processSetup{
        .program = launch.program.isEmpty() ? defaultProgram() : launch.program,
        // Elsewhere than the updater's folder, which the updater makes current.
        .workingDirectory = dir,
        .environment = environment.toStringList(),
        .outPath = dir + QStringLiteral("/stdout-%1.txt").arg(number),
        .errPath = dir + QStringLiteral("/stderr-%1.txt").arg(number),
    };
    // Has to come before the next line, which moves launch away.
    std::unique_ptr<Process> process = startProcess(launch, processSetup);
    return std::make_unique<RunningUpdater>(std::move(process), std::move(launch), processSetup, logs);
}

} // namespace updater_test
