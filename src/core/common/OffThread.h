#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tulvex {

// What a worker thread does as its last step: closes its own connection to
// the local database and its cached HTTP connections.
void EndWorkOnThisThread();

// Runs `work()` on a thread of its own, then hands its result to
// `deliver(result)` on `owner`'s thread (queued), but only while `owner`
// lives: the result for an owner that has gone is dropped. The thread closes
// its database and HTTP connections before it ends, and deletes itself once
// finished. `work` catches its own errors (an exception must not leave it).
// The returned pointer turns null when the thread is gone; an owner whose
// work uses its own members waits for it on the way out.
template <typename Work, typename Deliver>
QPointer<QThread> RunOffThread(QObject* owner, Work work, Deliver deliver)
{
    using Result = std::invoke_result_t<Work&>;
    constexpr bool hasResult = !std::is_void_v<Result>;
    using Slot = std::conditional_t<hasResult, std::optional<Result>, bool>;
    auto result = std::make_shared<Slot>();
    QThread* thread = QThread::create([result, work = std::move(work)]() mutable {
        if constexpr (hasResult)
            result->emplace(work());
        else
            work();
        EndWorkOnThisThread();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(
        thread, &QThread::finished, owner,
        [alive = QPointer<QObject>(owner), result, deliver = std::move(deliver)]() mutable {
            if (!alive)
                return;
            if constexpr (hasResult)
                deliver(std::move(**result));
            else
                deliver();
        },
        Qt::QueuedConnection);
    thread->start();
    return thread;
}

// For work under way on such a thread: runs `call()` on `owner`'s thread
// (queued), dropped when `owner` has gone by then. The owner must still live
// when the call is posted, which an owner that waits for its work on the way
// out guarantees. Progress reports of a work go this way.
template <typename Call>
void PostToOwner(QObject* owner, Call call)
{
    QMetaObject::invokeMethod(
        owner,
        [alive = QPointer<QObject>(owner), call = std::move(call)]() mutable {
            if (alive)
                call();
        },
        Qt::QueuedConnection);
}

} // namespace tulvex
