#pragma once

// A user data folder of a test's own for the programs that it starts.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace test_support {

// The environment variable that the data folder follows: on Linux
// XDG_DATA_HOME; on Windows the test Wine prefix makes the user's local
// application data folder follow CORVENTA_TEST_LOCALAPPDATA (scripts/wine-run).
#if defined(_WIN32)
inline constexpr const char *dataHomeVariable = "CORVENTA_TEST_LOCALAPPDATA";
#else
inline constexpr const char *dataHomeVariable = "XDG_DATA_HOME";
#endif

// The product's logs then land in <folder>/corventa/logs on every system.
inline void setDataHome(QProcessEnvironment &environment, const QString &folder)
{
    environment.insert(QString::fromLatin1(dataHomeVariable), QDir::toNativeSeparators(folder));
}

// The same for this process itself.
inline bool setOwnDataHome(const QString &folder)
{
    return qputenv(dataHomeVariable, QFile::encodeName(QDir::toNativeSeparators(folder)));
}

} // namespace test_support
