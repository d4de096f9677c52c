#pragma once

class QSpinBox;

namespace tulvex {
class ParameterStore;
} // namespace tulvex

namespace tulvex::ui {

// Shows a stored number parameter in a spin box; an empty or malformed value
// leaves the box as it is.
void ShowStoredNumber(ParameterStore& store, int nm, QSpinBox* box);

} // namespace tulvex::ui
