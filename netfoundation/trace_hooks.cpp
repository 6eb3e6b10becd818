#include "netfoundation/trace_hooks.h"

#include <cstdarg>
#include <cstdio>

namespace quill::net {

namespace detail {
std::atomic<const TraceSink*> g_trace_sink{nullptr};
}

void set_trace_sink(const TraceSink* sink) {
    detail::g_trace_sink.store(sink, std::memory_order_release);
}

void trace_format(std::uint32_t flags, const char* format, ...) {
    if (trace_sink() == nullptr) {
        return;
    }
    char text[1025];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const std::size_t length =
        static_cast<std::size_t>(n) < sizeof text ? std::size_t(n) : sizeof text - 1;
    trace_message(flags, text, length);
}

}  // namespace quill::net
