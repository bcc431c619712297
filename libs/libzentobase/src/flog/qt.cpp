#include "flog/qt.h"

#include <QDebug>
#include <QLocale>

std::ostream &operator<<(std::ostream &out, const QString &text)
{
    return out << text.toStdString();
}

std::ostream &operator<<(std::ostream &out, const QDateTime &time)
{
    return out << "QDateTime[" << QLocale().toString(time, QLocale::ShortFormat) << "]";
}

std::ostream &operator<<(std::ostream &out, const QObject *object)
{
    return out << flog::object_tag_text(object);
}

namespace flog {

std::string object_tag_text(const QObject *object)
{
    QString text;
    {
        QDebug debug(&text);
        debug.nospace().noquote() << object;
    }
    return text.toStdString();
}

field object_tag(const QObject *object)
{
    return field("obj", object_tag_text(object));
}

std::string render_string_list(const QStringList &list)
{
    std::string text = "[";
    bool first = true;
    for (const QString &element : list) {
        if (!first) {
            text.push_back(',');
        }
        first = false;
        text += element.toStdString();
    }
    text.push_back(']');
    return text;
}

} // namespace flog
