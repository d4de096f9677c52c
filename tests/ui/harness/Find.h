#pragma once

#include <QObject>
#include <QString>

#include <source_location>

namespace tulvex::test {

// The child of `parent` of type T with this objectName. When there is none,
// the test stops there with a failure that names the control, its parent and
// the line that looked for it, rather than going on with a null pointer.
template <typename T>
T* find(const QObject* parent, const QString& name, std::source_location where = std::source_location::current())
{
    T* found = parent ? parent->findChild<T*>(name) : nullptr;
    if (!found)
        qFatal("%s:%u: no %s named \"%s\" in %s \"%s\"", where.file_name(), unsigned(where.line()),
               T::staticMetaObject.className(), qPrintable(name),
               parent ? parent->metaObject()->className() : "(no parent)",
               parent ? qPrintable(parent->objectName()) : "");
    return found;
}

} // namespace tulvex::test
