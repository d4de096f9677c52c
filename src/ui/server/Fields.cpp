/*
 * Builds a named line edit with a length limit and optional password masking; the parent given
 * owns it.
 */
#include "ui/server/Fields.h"

#include <QLatin1String>
#include <QLineEdit>

namespace tulvex::ui {

QLineEdit* Field(QWidget* parent, const char* name, int maxLength, bool masked)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    if (masked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

} // namespace tulvex::ui
