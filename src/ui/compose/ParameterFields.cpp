#include "ui/compose/ParameterFields.h"

#include "store/Parameters.h"

#include <QSpinBox>

namespace tulvex::ui {

void ShowNumberParameter(const QSqlDatabase& db, int nm, QSpinBox* box)
{
    const QString v = GetParaValue(db, nm).trimmed();
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!v.isEmpty() && ok)
        box->setValue(n);
}

} // namespace tulvex::ui
