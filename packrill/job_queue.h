// Per-thread job queue of cZipFile: jobs run on a later tick of the thread
// that queued them, in queue order.
#pragma once

#include <functional>

namespace quill::net {
class Dispatcher;
}

namespace quill::packrill::detail {

// Queues a job for the calling thread's next tick. false when the thread has
// neither a Qt event loop nor a registered dispatcher to run it.
bool queue_job(std::function<void()> job);

void set_dispatcher(net::Dispatcher* dispatcher);

}  // namespace quill::packrill::detail
