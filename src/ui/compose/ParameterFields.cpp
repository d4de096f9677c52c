/*
 * Puts a stored number into a spin box, which clamps it to its own range.
 */
#include "ui/compose/ParameterFields.h"

#include "store/NamedParameters.h"

#include <QSpinBox>

namespace tulvex::ui {

void ShowStoredNumber(ParameterStore& store, int nm, QSpinBox* box)
{
    if (const std::optional<int> n = ReadParaInt(store, nm))
        box->setValue(*n);
}

} // namespace tulvex::ui
