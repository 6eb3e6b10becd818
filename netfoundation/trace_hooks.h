// Hooks through which an optional trace module observes the socket calls.
//
// With no sink installed each hook point costs one pointer load and a
// branch. A sink is installed once (by the trace module when it loads) and
// must stay valid until it is removed and the library has shut down.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quill::net {

// The socket calls observed, numbered as the trace module's post-call entry
// points.
enum class SocketCall : std::uint8_t {
    Accept = 11,
    Bind = 12,
    CloseSocket = 13,
    Connect = 14,
    GetAddrInfo = 15,
    GetHostName = 16,
    GetNameInfo = 17,
    GetSockName = 19,
    GetSockOpt = 20,
    IoctlSocket = 21,
    Listen = 22,
    Recv = 23,
    Select = 25,  // reported only when the wait fails
    Send = 26,
    SetSockOpt = 28,
    Socket = 30,
};

// One observed call: its result, the error it left (plain code, 0 if none),
// and its main arguments. data/length carry the bytes of Recv and Send, or
// the host text of GetAddrInfo.
struct SocketCallRecord {
    SocketCall call;
    std::int64_t result;
    std::uint32_t error;
    int descriptor;
    std::int64_t arg1;  // call-specific: family, option, backlog, flags...
    std::int64_t arg2;
    const void* data;
    std::size_t length;
};

// Trace flags the sink receives with messages.
inline constexpr std::uint32_t kTraceInfo = 0;
inline constexpr std::uint32_t kTraceError = 1;
inline constexpr std::uint32_t kTraceWarning = 2;
inline constexpr std::uint32_t kTraceHexDump = 4;
inline constexpr std::uint32_t kTraceProcess = 4096;

struct TraceSink {
    void* context;
    void (*socket_call)(void* context, const SocketCallRecord& record);
    void (*message)(void* context, std::uint32_t flags, const void* data, std::size_t length);
};

// Installs (or with null removes) the process-wide sink.
void set_trace_sink(const TraceSink* sink);

namespace detail {
extern std::atomic<const TraceSink*> g_trace_sink;
}

inline const TraceSink* trace_sink() {
    return detail::g_trace_sink.load(std::memory_order_acquire);
}

inline void trace_socket_call(const SocketCallRecord& record) {
    if (const TraceSink* sink = trace_sink(); sink != nullptr && sink->socket_call != nullptr) {
        sink->socket_call(sink->context, record);
    }
}

// A message or a hex dump (kTraceHexDump) for the trace.
inline void trace_message(std::uint32_t flags, const void* data, std::size_t length) {
    if (const TraceSink* sink = trace_sink(); sink != nullptr && sink->message != nullptr) {
        sink->message(sink->context, flags, data, length);
    }
}

// printf-style message, formatted only when a sink is installed (at most
// 1024 characters).
void trace_format(std::uint32_t flags, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace quill::net
