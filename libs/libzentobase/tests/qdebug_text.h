#pragma once

// The framework's own debug text of an object pointer, made by QDebug under
// nospace() and noquote(): what an object tag must read, byte for byte.

#include <QDebug>
#include <QObject>
#include <QString>

#include <string>

namespace flog::testing {

inline std::string debug_object_text(const QObject *object)
{
    QString text;
    {
        QDebug debug(&text);
        debug.nospace().noquote() << object;
    }
    return text.toStdString();
}

} // namespace flog::testing
