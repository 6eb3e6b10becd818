#include "packrill/job_queue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <deque>
#include <memory>

#include "netfoundation/dispatcher.h"

namespace quill::packrill::detail {
namespace {

struct Job {
    std::function<void()> run;
    std::function<void()> abandon;
};

struct Queue {
    std::deque<Job> jobs;
    bool tick_pending = false;
    // Set when the pending tick waits on a Qt timer: the loop it waits on.
    // A loop that is gone will never deliver it.
    bool tick_on_qt = false;
    QPointer<QAbstractEventDispatcher> qt_loop;
    net::Dispatcher* dispatcher = nullptr;
    std::unique_ptr<QObject> qt_context;
};

// The queue belongs to the thread, like the timer that drives it.
thread_local Queue queue;

void run_tick() {
    queue.tick_pending = false;
    // Jobs queued while this tick runs (from a callback, say) wait for the
    // next tick, which queueing them has already asked for.
    std::size_t count = queue.jobs.size();
    while (count-- > 0 && !queue.jobs.empty()) {
        Job job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        job.run();
    }
}

bool thread_runs_qt() {
    return QCoreApplication::instance() != nullptr &&
           QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
}

bool ask_for_tick() {
    if (queue.tick_pending && (!queue.tick_on_qt || !queue.qt_loop.isNull())) {
        return true;
    }
    queue.tick_pending = false;
    if (queue.dispatcher != nullptr) {
        if (!queue.dispatcher->post([] { run_tick(); })) {
            return false;
        }
        queue.tick_on_qt = false;
    } else if (thread_runs_qt()) {
        if (!queue.qt_context) {
            queue.qt_context = std::make_unique<QObject>();
        }
        QTimer::singleShot(1, Qt::PreciseTimer, queue.qt_context.get(), [] { run_tick(); });
        queue.tick_on_qt = true;
        queue.qt_loop = QAbstractEventDispatcher::instance(QThread::currentThread());
    } else {
        return false;
    }
    queue.tick_pending = true;
    return true;
}

// Every queued job ends with its completion callback rather than waiting
// for a tick that will never come.
void abandon_all() {
    std::deque<Job> jobs;
    jobs.swap(queue.jobs);
    for (Job& job : jobs) {
        job.abandon();
    }
}

}  // namespace

bool queue_job(std::function<void()> run, std::function<void()> abandon) {
    queue.jobs.push_back({std::move(run), std::move(abandon)});
    if (!ask_for_tick()) {
        queue.jobs.pop_back();
        return false;
    }
    return true;
}

bool set_dispatcher(net::Dispatcher* dispatcher) {
    if (dispatcher != nullptr && !dispatcher->on_owner_thread()) {
        return false;
    }
    queue.dispatcher = dispatcher;
    // A tick posted to the previous dispatcher may never run: ask anew.
    queue.tick_pending = false;
    if (!queue.jobs.empty() && !ask_for_tick()) {
        abandon_all();
    }
    return true;
}

}  // namespace quill::packrill::detail
