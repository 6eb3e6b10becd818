#include "platform/random/os_random.h"

#include <sys/random.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quill::platform::random {

namespace {

template <std::size_t N, typename T>
void put(std::array<std::uint8_t, N>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof(value));
}

}  // namespace

bool fill_os_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::memset(out.data(), 0, out.size());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t tick_count() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::array<std::uint8_t, 16> system_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::array<std::uint8_t, 16> out{};
    put(out, 0, static_cast<std::int64_t>(ts.tv_sec));
    put(out, 8, static_cast<std::int64_t>(ts.tv_nsec));
    return out;
}

std::array<std::uint8_t, 8> time_adjustment() {
    std::array<std::uint8_t, 8> out{};
    timex tx{};
    tx.modes = 0;  // read only; needs no privilege
    if (::adjtimex(&tx) >= 0) {
        put(out, 0, static_cast<std::int32_t>(tx.offset));
        put(out, 4, static_cast<std::int32_t>(tx.freq));
    }
    return out;
}

}  // namespace quill::platform::random
