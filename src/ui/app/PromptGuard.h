#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

namespace tulvex::ui {

// A prompt runs its own event loop, so timers and queued results would act
// inside it, on a window whose handler is still waiting for the answer. While
// a prompt is open, such work waits here and runs, in the order it came, from
// the event loop once the last prompt has closed.
class PromptGuard {
public:
    // Marks a prompt as open for its lifetime.
    class Open {
    public:
        Open();
        ~Open();
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
    };

    static bool promptOpen();
    // Runs `work` now, or after the prompts have closed; dropped when `context` is gone by then.
    static void run(QObject* context, std::function<void()> work);
};

// Wraps a handler for a timer or a queued result so that it waits for open prompts.
template <typename F>
auto AfterPrompts(QObject* context, F handler)
{
    return [context = QPointer<QObject>(context), handler = std::move(handler)](auto&&... args) {
        if constexpr (std::is_invocable_v<const F&, std::decay_t<decltype(args)>...>) {
            PromptGuard::run(context.data(), [handler, args...] { handler(args...); });
        } else {
            // a signal's private tag (QTimer::timeout) or values the handler does not take
            static_assert(std::is_invocable_v<const F&>, "the handler takes the signal's values or none");
            PromptGuard::run(context.data(), [handler] { handler(); });
        }
    };
}

} // namespace tulvex::ui
