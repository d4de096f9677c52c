#pragma once

#include "common/Prompter.h"

#include <functional>

namespace tulvex::ui {

// Runs an action the operator started from a window. An `Error` it throws
// ends the action and is shown as an error box; `beforeShowing` (when given)
// runs first, to put the window back in order (a busy panel hidden).
// Returns false when the action failed.
bool RunShowingError(Prompter& prompter, const std::function<void()>& action,
                     const std::function<void()>& beforeShowing = {});

} // namespace tulvex::ui
