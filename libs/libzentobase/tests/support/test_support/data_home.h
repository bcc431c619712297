#pragma once

// A user data folder of a test's own for the programs that it starts.

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

namespace test_support {

// The product's logs then land in <folder>/corventa/logs on every system.
// Linux: the data folder follows XDG_DATA_HOME. Windows: the test Wine prefix
// makes the user's local application data folder follow this variable
// (scripts/wine-run).
inline void setDataHome(QProcessEnvironment &environment, const QString &folder)
{
#if defined(_WIN32)
    environment.insert(QStringLiteral("CORVENTA_TEST_LOCALAPPDATA"), QDir::toNativeSeparators(folder));
#else
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
#endif
}

} // namespace test_support
