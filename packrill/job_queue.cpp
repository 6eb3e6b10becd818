#include "packrill/job_queue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <deque>
#include <memory>

#include "netfoundation/dispatcher.h"

namespace quill::packrill::detail {
namespace {

struct Queue {
    std::deque<std::function<void()>> jobs;
    bool tick_pending = false;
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
        std::function<void()> job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        job();
    }
}

bool thread_runs_qt() {
    return QCoreApplication::instance() != nullptr &&
           QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
}

bool ask_for_tick() {
    if (queue.tick_pending) {
        return true;
    }
    if (queue.dispatcher != nullptr) {
        if (!queue.dispatcher->post([] { run_tick(); })) {
            return false;
        }
    } else if (thread_runs_qt()) {
        if (!queue.qt_context) {
            queue.qt_context = std::make_unique<QObject>();
        }
        QTimer::singleShot(1, Qt::PreciseTimer, queue.qt_context.get(), [] { run_tick(); });
    } else {
        return false;
    }
    queue.tick_pending = true;
    return true;
}

}  // namespace

bool queue_job(std::function<void()> job) {
    queue.jobs.push_back(std::move(job));
    if (!ask_for_tick()) {
        queue.jobs.pop_back();
        return false;
    }
    return true;
}

void set_dispatcher(net::Dispatcher* dispatcher) {
    queue.dispatcher = dispatcher;
    if (dispatcher != nullptr && !queue.jobs.empty()) {
        queue.tick_pending = false;
        ask_for_tick();
    }
}

}  // namespace quill::packrill::detail
