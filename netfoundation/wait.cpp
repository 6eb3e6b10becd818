#include "netfoundation/wait.h"

#include "netfoundation/dispatcher.h"
#include "netfoundation/errors.h"
#include "netfoundation/global_lock.h"
#include "netfoundation/trace_hooks.h"
#include "platform/net/net.h"

namespace quill::net {

namespace pe = platform::event;

CancelToken::CancelToken() = default;

void CancelToken::cancel() {
    canceled_.store(true, std::memory_order_release);
    event_.signal();
}

void CancelToken::reset() {
    canceled_.store(false, std::memory_order_release);
    event_.clear();
}

namespace {

// One wait loop for both entry points: descriptor < 0 waits for the options only.
WaitResult wait_loop(int descriptor, unsigned what, Timeout timeout, const WaitOptions& options,
                     unsigned* seen) {
    if (seen != nullptr) {
        *seen = 0;
    }
    if (holding_global_lock()) {
        set_last_error(qnErrorThreadDeadlock);
        return WaitResult::Failed;
    }
    Dispatcher* dispatcher =
        (options.dispatcher != nullptr && options.dispatcher->on_owner_thread())
            ? options.dispatcher
            : nullptr;
    const std::int64_t deadline = timeout.is_infinite() ? -1 : pe::monotonic_ms() + timeout.ms();
    for (;;) {
        if (options.cancel != nullptr && options.cancel->canceled()) {
            set_last_error(qnErrorOperationCanceled);
            return WaitResult::Canceled;
        }
        if (dispatcher != nullptr) {
            dispatcher->run_pending();
        }
        std::int64_t remaining = -1;
        if (deadline >= 0) {
            remaining = deadline - pe::monotonic_ms();
            if (remaining < 0) {
                remaining = 0;
            }
        }
        pe::PollItem items[3];
        std::size_t count = 0;
        if (descriptor >= 0) {
            items[count++] = {
                descriptor,
                ((what & kWaitRead) ? pe::kPollIn : 0u) | ((what & kWaitWrite) ? pe::kPollOut : 0u),
                0};
        }
        const std::size_t cancel_index = count;
        if (options.cancel != nullptr) {
            items[count++] = {options.cancel->descriptor(), pe::kPollIn, 0};
        }
        if (dispatcher != nullptr) {
            items[count++] = {dispatcher->descriptor(), pe::kPollIn, 0};
        }
        int error = 0;
        const int n = pe::poll_items(items, count, remaining, &error);
        if (n < 0) {
            const int code = platform::net::socket_error_from_errno(error);
            set_last_error(static_cast<std::uint32_t>(code));
            if (trace_sink() != nullptr) {
                trace_socket_call({SocketCall::Select, -1, static_cast<std::uint32_t>(code),
                                   descriptor, what, timeout.ms(), nullptr, 0});
            }
            return WaitResult::Failed;
        }
        if (descriptor >= 0 && items[0].revents != 0) {
            const unsigned r = items[0].revents;
            if (r & pe::kPollInvalid) {
                set_last_error(qnErrorInvalidHandle);
                return WaitResult::Failed;
            }
            unsigned bits = ((r & pe::kPollIn) ? kWaitRead : 0u) |
                            ((r & pe::kPollOut) ? kWaitWrite : 0u) |
                            ((r & pe::kPollError) ? kWaitError : 0u) |
                            ((r & pe::kPollHangup) ? kWaitHangup : 0u);
            if (seen != nullptr) {
                *seen = bits;
            }
            return WaitResult::Ready;
        }
        if (options.cancel != nullptr && items[cancel_index].revents != 0 &&
            options.cancel->canceled()) {
            set_last_error(qnErrorOperationCanceled);
            return WaitResult::Canceled;
        }
        if (deadline >= 0 && pe::monotonic_ms() >= deadline) {
            if (descriptor < 0) {
                return WaitResult::Ready;
            }
            set_last_error(qnErrorOperationTimeout);
            return WaitResult::TimedOut;
        }
    }
}

}  // namespace

WaitResult wait_descriptor(int descriptor, unsigned what, Timeout timeout,
                           const WaitOptions& options, unsigned* seen) {
    if (descriptor < 0) {
        set_last_error(qnErrorInvalidHandle);
        return WaitResult::Failed;
    }
    return wait_loop(descriptor, what, timeout, options, seen);
}

WaitResult wait_idle(Timeout timeout, const WaitOptions& options) {
    return wait_loop(-1, 0, timeout, options, nullptr);
}

}  // namespace quill::net
