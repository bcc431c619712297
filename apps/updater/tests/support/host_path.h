#pragma once

// Paths that the build hands over as compile definitions, seen from a Windows
// program under Wine.

#include <QDir>
#include <QString>

// The build hands over host paths; Wine shows the host's root as drive Z.
inline QString windowsPath(const char *hostPath)
{
    const QString path = QString::fromUtf8(hostPath);
    return QDir::toNativeSeparators(path.startsWith(u'/') ? QStringLiteral("Z:") + path : path);
}
