#pragma once

// Points the user data folder of the test process itself at a folder of the
// test's own while the object lives; the earlier setting comes back after it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace test_support {

class ScopedDataHome {
public:
    explicit ScopedDataHome(const QString &folder)
        : m_saved(qgetenv(variable))
        , m_wasSet(qEnvironmentVariableIsSet(variable))
    {
        moveTo(folder);
    }

    ~ScopedDataHome()
    {
        if (m_wasSet) {
            qputenv(variable, m_saved);
        } else {
            qunsetenv(variable);
        }
    }

    ScopedDataHome(const ScopedDataHome &) = delete;
    ScopedDataHome &operator=(const ScopedDataHome &) = delete;

    // The product's folder is then <folder>/corventa on every system.
    static void moveTo(const QString &folder)
    {
        qputenv(variable, QFile::encodeName(QDir::toNativeSeparators(folder)));
    }

private:
    // Linux: the data folder follows XDG_DATA_HOME. Windows: the test Wine
    // prefix makes the user's local application data folder follow this
    // variable (scripts/wine-run).
#if defined(_WIN32)
    static constexpr const char *variable = "CORVENTA_TEST_LOCALAPPDATA";
#else
    static constexpr const char *variable = "XDG_DATA_HOME";
#endif

    QByteArray m_saved;
    bool m_wasSet;
};

} // namespace test_support
