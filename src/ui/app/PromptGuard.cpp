/*
 * Keeps work back while prompts are open. A counter follows nested prompts, a list holds the
 * waiting work in order of arrival, and a queued call to flush() works the list off once the
 * counter is back at zero. This state is shared by the whole process and has no lock, so it must
 * be used from one thread.
 */
#include "ui/app/PromptGuard.h"

#include <QCoreApplication>
#include <QList>

namespace tulvex::ui {

namespace {

struct Waiting {
    QPointer<QObject> context;
    std::function<void()> work;
};

int openPrompts = 0;
bool flushPosted = false;
QList<Waiting>& waiting()
{
    static QList<Waiting> list;
    return list;
}

void flush()
{
    flushPosted = false;
    // Tested again for each entry, because the work itself may open a prompt; closing that one
    // posts a new flush for the rest.
    while (openPrompts == 0 && !waiting().isEmpty()) {
        const Waiting next = waiting().takeFirst();
        if (next.context)
            next.work();
    }
}

void postFlush()
{
    if (flushPosted || waiting().isEmpty() || !QCoreApplication::instance())
        return;
    flushPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &flush, Qt::QueuedConnection);
}

} // namespace

PromptGuard::Open::Open()
{
    ++openPrompts;
}

PromptGuard::Open::~Open()
{
    if (--openPrompts == 0)
        postFlush();   // not here: the handler that asked goes on with its answer first
}

bool PromptGuard::promptOpen()
{
    return openPrompts > 0;
}

void PromptGuard::run(QObject* context, std::function<void()> work)
{
    // While older work still waits, new work joins the end even with no prompt open; otherwise it
    // would overtake.
    if (openPrompts == 0 && waiting().isEmpty()) {
        work();
        return;
    }
    waiting().append({QPointer<QObject>(context), std::move(work)});
    if (openPrompts == 0)
        postFlush();
}

} // namespace tulvex::ui
