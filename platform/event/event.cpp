#include "platform/event/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

namespace quill::platform::event {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void EventFd::signal() {
    if (fd_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // EAGAIN means the counter is saturated, which still reads as signalled.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventFd::clear() {
    if (fd_ < 0) {
        return;
    }
    std::uint64_t value = 0;
    while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

int poll_items(PollItem* items, std::size_t count, std::int64_t timeout_ms, int* error) {
    pollfd small[4];
    std::vector<pollfd> large;
    pollfd* fds = small;
    if (count > 4) {
        large.resize(count);
        fds = large.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = items[i].fd;
        fds[i].events = static_cast<short>(((items[i].events & kPollIn) ? POLLIN : 0) |
                                           ((items[i].events & kPollOut) ? POLLOUT : 0));
        fds[i].revents = 0;
        items[i].revents = 0;
    }
    const int wait = timeout_ms < 0 ? -1 : (timeout_ms > INT_MAX ? INT_MAX : int(timeout_ms));
    const int n = ::poll(fds, static_cast<nfds_t>(count), wait);
    if (n < 0) {
        if (errno == EINTR) {
            return 0;
        }
        *error = errno;
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        items[i].revents = ((r & POLLIN) ? kPollIn : 0u) | ((r & POLLOUT) ? kPollOut : 0u) |
                           ((r & POLLERR) ? kPollError : 0u) | ((r & POLLHUP) ? kPollHangup : 0u) |
                           ((r & POLLNVAL) ? kPollInvalid : 0u);
    }
    return n;
}

std::int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace quill::platform::event
