#pragma once

class QSpinBox;
class QSqlDatabase;

namespace tulvex::ui {

// Shows a stored number parameter in a spin box; an empty or malformed value
// leaves the box as it is.
void ShowNumberParameter(const QSqlDatabase& db, int nm, QSpinBox* box);

} // namespace tulvex::ui
