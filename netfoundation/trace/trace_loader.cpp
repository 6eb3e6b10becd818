// Loading the trace module and feeding it from the foundation's hooks.
//
// The dynamic loader is the one operating-system facility used here; it is
// kept to this file.
#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "netfoundation/library.h"
#include "netfoundation/trace/redact.h"
#include "netfoundation/trace/trace.h"
#include "netfoundation/trace/trace_abi.h"
#include "netfoundation/trace_hooks.h"

#ifndef QUILL_TRACE_INSTALL_PATH
#define QUILL_TRACE_INSTALL_PATH "/usr/local/lib/quill/libquilltrace.so"
#endif

namespace quill::net {

namespace {

constexpr int kEntryCount = QUILLTRACE_LAST_ENTRY + 1;

struct Module {
    void* handle = nullptr;
    QuillTraceStopFn stop = nullptr;
    QuillTraceStartFn start = nullptr;
    QuillTraceSetErrorAccessorsFn set_error_accessors = nullptr;
    QuillTraceWriteFn write = nullptr;
    std::array<QuillTraceSocketCallFn, kEntryCount> socket_calls{};
};

struct TraceState {
    std::mutex lock;
    std::string configured_path;
    Module module;
    int use_count = 0;
    std::uint32_t flags = 0;
};

TraceState& state() {
    static TraceState s;
    return s;
}

int get_errno() {
    return errno;
}
void set_errno(int value) {
    errno = value;
}

const QuillTraceErrorAccessors kErrorAccessors = {sizeof(QuillTraceErrorAccessors), get_errno,
                                                  set_errno};

// The module's functions as they were when the sink was installed; read by
// every traced call on any thread, changed only with the sink removed.
Module g_active;
std::atomic<std::uint32_t> g_flags{0};

bool carries_text(SocketCall call) {
    return call == SocketCall::Send || call == SocketCall::Recv;
}

// A command line may reach the trace in several pieces (one received chunk
// per typed character, a segment boundary inside PASS): each direction of
// each socket keeps its own line state, dropped when the socket closes.
struct StreamRedactors {
    std::mutex lock;
    std::map<std::pair<int, SocketCall>, CredentialRedactor> by_socket;
};

StreamRedactors& stream_redactors() {
    static StreamRedactors r;
    return r;
}

void redact_socket_data(const SocketCallRecord& record, std::string& out) {
    StreamRedactors& r = stream_redactors();
    std::lock_guard<std::mutex> guard(r.lock);
    r.by_socket[{record.descriptor, record.call}].feed_piece(
        {static_cast<const char*>(record.data), record.length}, out);
}

void forget_socket(int descriptor) {
    StreamRedactors& r = stream_redactors();
    std::lock_guard<std::mutex> guard(r.lock);
    r.by_socket.erase({descriptor, SocketCall::Recv});
    r.by_socket.erase({descriptor, SocketCall::Send});
}

// The secure channel announces each plaintext dump with "Decrypted buffer"
// or "Encrypted buffer" on the thread that runs it, right before the dump.
struct ChannelRedactors {
    CredentialRedactor decrypted;
    CredentialRedactor encrypted;
    CredentialRedactor* next = nullptr;
};
thread_local ChannelRedactors t_channel_redactors;

void sink_socket_call(void*, const SocketCallRecord& record) {
    if (record.call == SocketCall::CloseSocket) {
        forget_socket(record.descriptor);
    }
    int entry = static_cast<int>(record.call);
    if (entry < 0 || entry >= kEntryCount || g_active.socket_calls[entry] == nullptr) {
        return;
    }
    QuillTraceSocketCall call{};
    call.size = sizeof call;
    call.entry = entry;
    call.result = record.result;
    call.error = record.error;
    call.descriptor = record.descriptor;
    call.arg1 = record.arg1;
    call.arg2 = record.arg2;
    std::string redacted;
    if (record.data != nullptr && record.length > 0) {
        if (carries_text(record.call)) {
            redact_socket_data(record, redacted);
            call.data = redacted.data();
            call.length = redacted.size();
        } else {
            call.data = record.data;
            call.length = record.length;
        }
    }
    g_active.socket_calls[entry](&call);
}

void sink_message(void*, std::uint32_t flags, const void* data, std::size_t length) {
    if (g_active.write == nullptr) {
        return;
    }
    const std::string_view text(static_cast<const char*>(data), data != nullptr ? length : 0);
    std::string redacted;
    ChannelRedactors& channel = t_channel_redactors;
    if ((flags & kTraceHexDump) != 0 && channel.next != nullptr) {
        channel.next->feed_piece(text, redacted);
    } else {
        redact_credentials(text, redacted);
    }
    channel.next = nullptr;
    if ((flags & kTraceHexDump) == 0) {
        if (text.starts_with("Decrypted buffer")) {
            channel.next = &channel.decrypted;
        } else if (text.starts_with("Encrypted buffer")) {
            channel.next = &channel.encrypted;
        }
    }
    std::uint32_t out_flags = (flags & kTraceHexDump) != 0
                                  ? kTraceHexDump
                                  : (g_flags.load(std::memory_order_relaxed) & ~kTraceHexDump);
    g_active.write(out_flags, redacted.data(), redacted.size());
}

const TraceSink kSink = {nullptr, sink_socket_call, sink_message};

void close_module(Module& m) {
    if (m.handle != nullptr) {
        ::dlclose(m.handle);
    }
    m = Module{};
}

// Loads and checks the module at path. False leaves nothing loaded.
bool load_module(const std::string& path, Module& out) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    Module m;
    m.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        return false;
    }
    auto version_fn =
        reinterpret_cast<QuillTraceGetVersionFn>(::dlsym(m.handle, QUILLTRACE_VERSION_ENTRY));
    QuillTraceVersion v{};
    v.size = sizeof v;
    if (version_fn == nullptr || version_fn(&v) != 0 || v.major != QUILLTRACE_MAJOR ||
        v.minor != QUILLTRACE_MINOR || v.build < QUILLTRACE_MIN_BUILD) {
        close_module(m);
        return false;
    }
    static const char* const kNames[] = QUILLTRACE_ENTRY_NAMES;
    auto bind = [&](int entry) { return ::dlsym(m.handle, kNames[entry]); };
    m.stop = reinterpret_cast<QuillTraceStopFn>(bind(2));
    m.start = reinterpret_cast<QuillTraceStartFn>(bind(3));
    m.set_error_accessors = reinterpret_cast<QuillTraceSetErrorAccessorsFn>(bind(7));
    m.write = reinterpret_cast<QuillTraceWriteFn>(bind(10));
    for (int entry = 11; entry <= QUILLTRACE_LAST_ENTRY; ++entry) {
        m.socket_calls[entry] = reinterpret_cast<QuillTraceSocketCallFn>(bind(entry));
    }
    if (m.stop == nullptr || m.start == nullptr || m.set_error_accessors == nullptr ||
        m.write == nullptr) {
        close_module(m);
        return false;
    }
    m.set_error_accessors(&kErrorAccessors);
    out = m;
    return true;
}

}  // namespace

std::string trace_module_install_path() {
    return QUILL_TRACE_INSTALL_PATH;
}

bool set_trace_module_path(std::string_view path) {
    if (!path.empty() && path.front() != '/') {
        return false;
    }
    std::lock_guard<std::mutex> guard(state().lock);
    state().configured_path = std::string(path);
    return true;
}

bool start_tracing(std::string_view file, std::uint32_t flags) {
    if (!networking_started() || file.empty()) {
        return false;
    }
    TraceState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.module.handle == nullptr) {
        std::string path =
            s.configured_path.empty() ? trace_module_install_path() : s.configured_path;
        if (!load_module(path, s.module)) {
            return false;
        }
        // Written once per load, while no sink can be reading it.
        g_active = s.module;
    }
    std::string name(file);
    bool on = s.module.start(name.c_str(), flags) != 0;
    if (!on) {
        return false;
    }
    ++s.use_count;
    s.flags = flags;
    g_flags.store(flags, std::memory_order_relaxed);
    if (trace_sink() != &kSink) {
        set_trace_sink(&kSink);
    }
    return true;
}

void stop_tracing() {
    TraceState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.use_count <= 0 || s.module.handle == nullptr) {
        return;
    }
    --s.use_count;
    s.module.stop();
    if (s.use_count == 0) {
        // Tracing is off again: the hooks go back to costing nothing.
        set_trace_sink(nullptr);
    }
}

void unload_trace_module() {
    TraceState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    set_trace_sink(nullptr);
    while (s.use_count > 0 && s.module.handle != nullptr) {
        --s.use_count;
        s.module.stop();
    }
    s.use_count = 0;
    g_active = Module{};
    close_module(s.module);
    {
        StreamRedactors& r = stream_redactors();
        std::lock_guard<std::mutex> redactors(r.lock);
        r.by_socket.clear();
    }
}

bool trace_module_loaded() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().module.handle != nullptr;
}

}  // namespace quill::net
