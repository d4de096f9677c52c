/*
 * Runs an action and turns a thrown Error into a message and a false result; exceptions of other
 * types go on to the caller.
 */
#include "ui/app/RunShowingError.h"

#include "common/Error.h"

namespace tulvex::ui {

bool RunShowingError(Prompter& prompter, const std::function<void()>& action,
                     const std::function<void()>& beforeShowing)
{
    try {
        action();
        return true;
    } catch (const Error& e) {
        if (beforeShowing)
            beforeShowing();
        prompter.error(e.text());
        return false;
    }
}

} // namespace tulvex::ui
