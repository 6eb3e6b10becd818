// The stand-in trace module: writes a readable protocol trace to the file it
// is given. Loaded at run time by the network foundation; it only receives
// what the foundation hands it (credentials are already redacted).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "netfoundation/trace/trace_abi.h"

#ifndef QUILLTRACE_BUILD
#define QUILLTRACE_BUILD 8040
#endif

namespace {

constexpr std::uint32_t kFlagHexDump = 4;
// Longest data shown in one hex dump; the rest is counted, not shown.
constexpr std::size_t kMaxDump = 4096;

struct Trace {
    std::mutex lock;
    int fd = -1;
    std::string file;
    std::uint32_t flags = 0;
    int starts = 0;
    QuillTraceErrorAccessors errors{};
};

Trace& trace() {
    static Trace t;
    return t;
}

// Keeps the caller's socket error as it was.
class KeepError final {
  public:
    KeepError() : saved_(trace().errors.get_last_error ? trace().errors.get_last_error() : 0) {}
    ~KeepError() {
        if (trace().errors.set_last_error) {
            trace().errors.set_last_error(saved_);
        }
    }
    KeepError(const KeepError&) = delete;
    KeepError& operator=(const KeepError&) = delete;

  private:
    int saved_;
};

void put(const std::string& text) {
    Trace& t = trace();
    std::size_t done = 0;
    while (t.fd >= 0 && done < text.size()) {
        ssize_t n = ::write(t.fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string stamp() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    ::gmtime_r(&tv.tv_sec, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%zx] ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long>(tv.tv_usec / 1000),
                  std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xFFFFFF);
    return buf;
}

std::string hex_dump(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t shown = length < kMaxDump ? length : kMaxDump;
    std::string out;
    char line[128];
    for (std::size_t off = 0; off < shown; off += 16) {
        int n = std::snprintf(line, sizeof line, "    %04zx ", off);
        std::string hex(line, static_cast<std::size_t>(n));
        std::string text;
        for (std::size_t i = 0; i < 16; ++i) {
            if (off + i < shown) {
                std::snprintf(line, sizeof line, " %02x", p[off + i]);
                hex += line;
                text.push_back(
                    p[off + i] >= 0x20 && p[off + i] < 0x7F ? static_cast<char>(p[off + i]) : '.');
            } else {
                hex += "   ";
            }
        }
        out += hex + "  " + text + "\n";
    }
    if (shown < length) {
        std::snprintf(line, sizeof line, "    (%zu more bytes)\n", length - shown);
        out += line;
    }
    return out;
}

const char* call_name(int entry) {
    switch (entry) {
        case 11:
            return "accept";
        case 12:
            return "bind";
        case 13:
            return "close";
        case 14:
            return "connect";
        case 15:
            return "getaddrinfo";
        case 16:
            return "gethostname";
        case 17:
            return "getnameinfo";
        case 19:
            return "getsockname";
        case 20:
            return "getsockopt";
        case 21:
            return "ioctl";
        case 22:
            return "listen";
        case 23:
            return "recv";
        case 25:
            return "poll";
        case 26:
            return "send";
        case 28:
            return "setsockopt";
        case 30:
            return "socket";
        case 32:
            return "asyncselect";
        case 33:
            return "enumevents";
        case 34:
            return "eventselect";
        default:
            return "call";
    }
}

void socket_call(const QuillTraceSocketCall* call) {
    if (call == nullptr) {
        return;
    }
    KeepError keep;
    Trace& t = trace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.fd < 0) {
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s(%d, %lld, %lld) = %lld", call_name(call->entry),
                  call->descriptor, static_cast<long long>(call->arg1),
                  static_cast<long long>(call->arg2), static_cast<long long>(call->result));
    std::string text = stamp() + line;
    if (call->error != 0) {
        std::snprintf(line, sizeof line, " [error %u]", call->error);
        text += line;
    }
    text += "\n";
    if (call->data != nullptr && call->length > 0 && (t.flags & kFlagHexDump) != 0) {
        text += hex_dump(call->data, call->length);
    }
    put(text);
}

}  // namespace

#define QUILLTRACE_EXPORT extern "C" __attribute__((visibility("default")))

QUILLTRACE_EXPORT int32_t DllGetVersion(QuillTraceVersion* v) {
    if (v == nullptr || v->size != sizeof(QuillTraceVersion)) {
        return -1;
    }
    v->major = QUILLTRACE_MAJOR;
    v->minor = QUILLTRACE_MINOR;
    v->build = QUILLTRACE_BUILD;
    v->platform = 2;
    return 0;
}

QUILLTRACE_EXPORT int32_t TraceStart(const char* file, uint32_t flags) {
    if (file == nullptr || file[0] == '\0') {
        return 0;
    }
    KeepError keep;
    Trace& t = trace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.fd >= 0 && t.file != file) {
        ::close(t.fd);
        t.fd = -1;
    }
    if (t.fd < 0) {
        // A trace holds protocol data: only its owner may read it.
        int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return 0;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return 0;
        }
        if (st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) {
            ::fchmod(fd, 0600);
        }
        t.fd = fd;
        t.file = file;
    }
    t.flags = flags;
    ++t.starts;
    char line[64];
    std::snprintf(line, sizeof line, "trace started, flags 0x%x\n", flags);
    put(stamp() + line);
    return 1;
}

QUILLTRACE_EXPORT void TraceStop(void) {
    KeepError keep;
    Trace& t = trace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.starts > 0 && --t.starts == 0 && t.fd >= 0) {
        put(stamp() + "trace stopped\n");
        ::close(t.fd);
        t.fd = -1;
        t.file.clear();
    }
}

QUILLTRACE_EXPORT void TraceSetErrorAccessors(const QuillTraceErrorAccessors* accessors) {
    Trace& t = trace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (accessors != nullptr && accessors->size >= sizeof(QuillTraceErrorAccessors)) {
        t.errors = *accessors;
    }
}

QUILLTRACE_EXPORT void TraceWrite(uint32_t flags, const void* data, size_t length) {
    KeepError keep;
    Trace& t = trace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.fd < 0 || data == nullptr) {
        return;
    }
    if ((flags & kFlagHexDump) != 0) {
        if ((t.flags & kFlagHexDump) != 0) {
            put(hex_dump(data, length));
        }
        return;
    }
    std::string text(static_cast<const char*>(data), length);
    put(stamp() + text + "\n");
}

#define QUILLTRACE_SOCKET_ENTRY(name)                               \
    QUILLTRACE_EXPORT void name(const QuillTraceSocketCall* call) { \
        socket_call(call);                                          \
    }

QUILLTRACE_SOCKET_ENTRY(TraceAccept)
QUILLTRACE_SOCKET_ENTRY(TraceBind)
QUILLTRACE_SOCKET_ENTRY(TraceCloseSocket)
QUILLTRACE_SOCKET_ENTRY(TraceConnect)
QUILLTRACE_SOCKET_ENTRY(TraceGetAddrInfo)
QUILLTRACE_SOCKET_ENTRY(TraceGetHostName)
QUILLTRACE_SOCKET_ENTRY(TraceGetNameInfo)
QUILLTRACE_SOCKET_ENTRY(TraceGetSockName)
QUILLTRACE_SOCKET_ENTRY(TraceGetSockOpt)
QUILLTRACE_SOCKET_ENTRY(TraceIoctlSocket)
QUILLTRACE_SOCKET_ENTRY(TraceListen)
QUILLTRACE_SOCKET_ENTRY(TraceRecv)
QUILLTRACE_SOCKET_ENTRY(TraceSelect)
QUILLTRACE_SOCKET_ENTRY(TraceSend)
QUILLTRACE_SOCKET_ENTRY(TraceSetSockOpt)
QUILLTRACE_SOCKET_ENTRY(TraceSocket)
QUILLTRACE_SOCKET_ENTRY(TraceAsyncSelect)
QUILLTRACE_SOCKET_ENTRY(TraceEnumNetworkEvents)
QUILLTRACE_SOCKET_ENTRY(TraceEventSelect)

#define QUILLTRACE_RESERVED_ENTRY(name) \
    QUILLTRACE_EXPORT void name(void) {}

QUILLTRACE_RESERVED_ENTRY(TraceReserved4)
QUILLTRACE_RESERVED_ENTRY(TraceReserved5)
QUILLTRACE_RESERVED_ENTRY(TraceReserved6)
QUILLTRACE_RESERVED_ENTRY(TraceReserved8)
QUILLTRACE_RESERVED_ENTRY(TraceReserved9)
QUILLTRACE_RESERVED_ENTRY(TraceReserved18)
QUILLTRACE_RESERVED_ENTRY(TraceReserved24)
QUILLTRACE_RESERVED_ENTRY(TraceReserved27)
QUILLTRACE_RESERVED_ENTRY(TraceReserved29)
QUILLTRACE_RESERVED_ENTRY(TraceReserved31)
