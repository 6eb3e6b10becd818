// Per-thread job queue of cZipFile: jobs run on a later tick of the thread
// that queued them, in queue order.
#pragma once

#include <functional>

namespace quill::net {
class Dispatcher;
}

namespace quill::packrill::detail {

// Queues a job for the calling thread's next tick. `abandon` ends the job
// with an error (its completion callback) when the thread loses the means to
// run it before its turn. false, with nothing queued, when the thread has
// neither a Qt event loop nor a registered dispatcher.
bool queue_job(std::function<void()> run, std::function<void()> abandon);

// false when `dispatcher` belongs to another thread.
bool set_dispatcher(net::Dispatcher* dispatcher);

}  // namespace quill::packrill::detail
