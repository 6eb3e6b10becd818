#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quill::platform::net {
namespace {

// Socket error numbers of the published table.
constexpr int kInterrupted = 10004;
constexpr int kAccessDenied = 10013;
constexpr int kBadAddress = 10014;
constexpr int kInvalidArgument = 10022;
constexpr int kNoHandles = 10024;
constexpr int kWouldBlock = 10035;
constexpr int kInProgress = 10036;
constexpr int kAlready = 10037;
constexpr int kNotSocket = 10038;
constexpr int kDestinationRequired = 10039;
constexpr int kMessageSize = 10040;
constexpr int kWrongProtocol = 10041;
constexpr int kNoProtocolOption = 10042;
constexpr int kProtocolNotSupported = 10043;
constexpr int kSocketNotSupported = 10044;
constexpr int kOperationNotSupported = 10045;
constexpr int kFamilyNotSupported = 10046;
constexpr int kAddressFamily = 10047;
constexpr int kAddressInUse = 10048;
constexpr int kAddressUnavailable = 10049;
constexpr int kNetworkDown = 10050;
constexpr int kNetworkUnreachable = 10051;
constexpr int kNetworkReset = 10052;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kNoBuffers = 10055;
constexpr int kIsConnected = 10056;
constexpr int kNotConnected = 10057;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kRefused = 10061;
constexpr int kHostDown = 10064;
constexpr int kHostUnreachable = 10065;
constexpr int kInternal = 10082;
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;
constexpr int kNoData = 11004;
constexpr int kInvalidServiceName = 12007;

int last() {
    return socket_error_from_errno(errno);
}

int to_system_family(int family) {
    switch (family) {
        case kInet:
            return AF_INET;
        case kInet6:
            return AF_INET6;
        default:
            return -1;
    }
}

socklen_t to_sockaddr(const Endpoint& e, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (e.family == kInet) {
        auto* sin = reinterpret_cast<sockaddr_in*>(out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(e.port);
        std::memcpy(&sin->sin_addr, e.address.data(), 4);
        return sizeof(sockaddr_in);
    }
    if (e.family == kInet6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(e.port);
        std::memcpy(&sin6->sin6_addr, e.address.data(), 16);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

bool from_sockaddr(const sockaddr* sa, Endpoint* out) {
    *out = Endpoint{};
    if (sa == nullptr) {
        return false;
    }
    if (sa->sa_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, sa, sizeof sin);
        out->family = kInet;
        out->port = ntohs(sin.sin_port);
        std::memcpy(out->address.data(), &sin.sin_addr, 4);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, sa, sizeof sin6);
        out->family = kInet6;
        out->port = ntohs(sin6.sin6_port);
        std::memcpy(out->address.data(), &sin6.sin6_addr, 16);
        return true;
    }
    return false;
}

int set_int_option(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : last();
}

int resolver_error(int code) {
    switch (code) {
        case 0:
            return 0;
        case EAI_NONAME:
            return kHostNotFound;
        case EAI_AGAIN:
            return kTryAgain;
        case EAI_FAIL:
            return kNoRecovery;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return kNoData;
        case EAI_FAMILY:
            return kAddressFamily;
        case EAI_MEMORY:
            return kNoBuffers;
        case EAI_SERVICE:
            return kInvalidServiceName;
        case EAI_SYSTEM:
            return last();
        default:
            return kHostNotFound;
    }
}

}  // namespace

int socket_error_from_errno(int error) {
    switch (error) {
        case 0:
            return 0;
        case EINTR:
            return kInterrupted;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        case EFAULT:
            return kBadAddress;
        case EINVAL:
            return kInvalidArgument;
        case EMFILE:
        case ENFILE:
            return kNoHandles;
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
        case EWOULDBLOCK:
            return kWouldBlock;
        case EINPROGRESS:
            return kInProgress;
        case EALREADY:
            return kAlready;
        case EBADF:
        case ENOTSOCK:
            return kNotSocket;
        case EDESTADDRREQ:
            return kDestinationRequired;
        case EMSGSIZE:
            return kMessageSize;
        case EPROTOTYPE:
            return kWrongProtocol;
        case ENOPROTOOPT:
            return kNoProtocolOption;
        case EPROTONOSUPPORT:
            return kProtocolNotSupported;
        case ESOCKTNOSUPPORT:
            return kSocketNotSupported;
        case EOPNOTSUPP:
            return kOperationNotSupported;
        case EPFNOSUPPORT:
            return kFamilyNotSupported;
        case EAFNOSUPPORT:
            return kAddressFamily;
        case EADDRINUSE:
            return kAddressInUse;
        case EADDRNOTAVAIL:
            return kAddressUnavailable;
        case ENETDOWN:
            return kNetworkDown;
        case ENETUNREACH:
            return kNetworkUnreachable;
        case ENETRESET:
            return kNetworkReset;
        case ECONNABORTED:
            return kConnectionAborted;
        case ECONNRESET:
        case EPIPE:  // the peer is gone; same meaning as a reset to callers
            return kConnectionReset;
        case ENOBUFS:
        case ENOMEM:
            return kNoBuffers;
        case EISCONN:
            return kIsConnected;
        case ENOTCONN:
            return kNotConnected;
        case ESHUTDOWN:
            return kShutdown;
        case ETIMEDOUT:
            return kTimedOut;
        case ECONNREFUSED:
            return kRefused;
        case EHOSTDOWN:
            return kHostDown;
        case EHOSTUNREACH:
            return kHostUnreachable;
        default:
            return kInternal;
    }
}

int open_socket(int family, Kind kind, int* fd) {
    *fd = -1;
    const int sys = to_system_family(family);
    if (sys < 0) {
        return kAddressFamily;
    }
    const int type =
        (kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    const int s = ::socket(sys, type, 0);
    if (s < 0) {
        return last();
    }
    *fd = s;
    return 0;
}

int adopt_descriptor(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return last();
    }
    const int fdflags = ::fcntl(fd, F_GETFD);
    if (fdflags < 0 || ::fcntl(fd, F_SETFD, fdflags | FD_CLOEXEC) < 0) {
        return last();
    }
    return 0;
}

void close_descriptor(int fd) {
    if (fd >= 0) {
        // Linux releases the descriptor even when close reports EINTR;
        // retrying could close a descriptor another thread just received.
        ::close(fd);
    }
}

int shutdown_send(int fd) {
    return ::shutdown(fd, SHUT_WR) == 0 ? 0 : last();
}

int set_linger_reset(int fd) {
    linger lg{};
    lg.l_onoff = 1;
    lg.l_linger = 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0 ? 0 : last();
}

int set_buffer_sizes(int fd, int bytes) {
    if (int e = set_int_option(fd, SOL_SOCKET, SO_SNDBUF, bytes)) {
        return e;
    }
    return set_int_option(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

int start_connect(int fd, const Endpoint& peer) {
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(peer, &ss);
    if (len == 0) {
        return kAddressFamily;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) == 0) {
        return 0;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
        // An interrupted connect goes on in the background, like one in progress.
        return kWouldBlock;
    }
    return last();
}

int pending_error(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0) {
        return last();
    }
    return socket_error_from_errno(value);
}

int bind_to(int fd, const Endpoint& local) {
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(local, &ss);
    if (len == 0) {
        return kAddressFamily;
    }
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) == 0 ? 0 : last();
}

int listen_on(int fd, int backlog) {
    return ::listen(fd, backlog <= 0 ? SOMAXCONN : backlog) == 0 ? 0 : last();
}

int accept_one(int fd, int* out, Endpoint* peer) {
    *out = -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int s;
    do {
        s = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) {
        return last();
    }
    *out = s;
    if (peer != nullptr) {
        from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), peer);
    }
    return 0;
}

int receive(int fd, void* buffer, std::size_t length, std::size_t* got) {
    *got = 0;
    ssize_t n;
    do {
        n = ::recv(fd, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return last();
    }
    *got = static_cast<std::size_t>(n);
    return 0;
}

int send_bytes(int fd, const void* buffer, std::size_t length, std::size_t* sent) {
    *sent = 0;
    ssize_t n;
    do {
        n = ::send(fd, buffer, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return last();
    }
    *sent = static_cast<std::size_t>(n);
    return 0;
}

int local_endpoint(int fd, Endpoint* out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return last();
    }
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), out) ? 0 : kAddressFamily;
}

int peer_endpoint(int fd, Endpoint* out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return last();
    }
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss), out) ? 0 : kAddressFamily;
}

bool is_listening(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) == 0 && value != 0;
}

bool is_stream(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) == 0 && value == SOCK_STREAM;
}

int set_flag_option(int fd, Option option, bool on) {
    const int v = on ? 1 : 0;
    switch (option) {
        case Option::Broadcast:
            return set_int_option(fd, SOL_SOCKET, SO_BROADCAST, v);
        case Option::DontRoute:
            return set_int_option(fd, SOL_SOCKET, SO_DONTROUTE, v);
        case Option::ReuseAddress:
            return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, v);
        case Option::NoDelay:
            return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, v);
        case Option::InlineOob:
            return set_int_option(fd, SOL_SOCKET, SO_OOBINLINE, v);
        case Option::V6Only:
            return set_int_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, v);
        case Option::QuickAck:
            return set_int_option(fd, IPPROTO_TCP, TCP_QUICKACK, v);
    }
    return kInvalidArgument;
}

int set_keepalive(int fd, int time_ms, int interval_ms) {
    if (int e = set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1)) {
        return e;
    }
    if (int e = set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, std::max(1, time_ms / 1000))) {
        return e;
    }
    return set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, std::max(1, interval_ms / 1000));
}

int resolve(const char* host, int family, std::vector<Endpoint>* out) {
    out->clear();
    addrinfo hints{};
    hints.ai_family = family == 0 ? AF_UNSPEC : to_system_family(family);
    if (hints.ai_family < 0) {
        return kAddressFamily;
    }
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        return resolver_error(rc);
    }
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        Endpoint e;
        if (from_sockaddr(ai->ai_addr, &e)) {
            out->push_back(e);
        }
    }
    ::freeaddrinfo(list);
    return out->empty() ? kNoData : 0;
}

int name_of(const Endpoint& address, std::string* name) {
    name->clear();
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(address, &ss);
    if (len == 0) {
        return kAddressFamily;
    }
    char host[NI_MAXHOST];
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host,
                                 nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        return resolver_error(rc) == kNoBuffers ? kNoBuffers : kHostNotFound;
    }
    *name = host;
    return 0;
}

bool parse_ipv6(const char* text, std::uint8_t out[16]) {
    in6_addr a{};
    if (::inet_pton(AF_INET6, text, &a) != 1) {
        return false;
    }
    std::memcpy(out, &a, 16);
    return true;
}

bool format_numeric(int family, const std::uint8_t* address, std::string* out) {
    char text[INET6_ADDRSTRLEN];
    const int sys = to_system_family(family);
    if (sys < 0 || ::inet_ntop(sys, address, text, sizeof text) == nullptr) {
        return false;
    }
    *out = text;
    return true;
}

int host_name(std::string* out) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return last();
    }
    *out = name;
    return 0;
}

int canonical_name(const char* host, std::string* out) {
    out->clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        return resolver_error(rc);
    }
    if (list != nullptr && list->ai_canonname != nullptr) {
        *out = list->ai_canonname;
    }
    ::freeaddrinfo(list);
    return 0;
}

int service_port_by_name(const char* name, int* port) {
    servent entry{};
    servent* result = nullptr;
    char buffer[1024];
    if (::getservbyname_r(name, "tcp", &entry, buffer, sizeof buffer, &result) != 0 ||
        result == nullptr) {
        return kInvalidServiceName;
    }
    *port = ntohs(static_cast<std::uint16_t>(result->s_port));
    return 0;
}

int service_name_by_port(int port, std::string* out) {
    servent entry{};
    servent* result = nullptr;
    char buffer[1024];
    if (::getservbyport_r(static_cast<int>(htons(static_cast<std::uint16_t>(port))), "tcp", &entry,
                          buffer, sizeof buffer, &result) != 0 ||
        result == nullptr) {
        return kInvalidServiceName;
    }
    *out = result->s_name;
    return 0;
}

bool ipv6_supported() {
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        return false;
    }
    ::close(s);
    return true;
}

int interface_addresses(std::vector<InterfaceAddress>* out) {
    out->clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return last();
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        InterfaceAddress entry;
        if (!from_sockaddr(it->ifa_addr, &entry.address)) {
            continue;
        }
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.running = (it->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entry.point_to_point = (it->ifa_flags & IFF_POINTOPOINT) != 0;
        out->push_back(entry);
    }
    ::freeifaddrs(list);
    return 0;
}

void ignore_broken_pipe_signal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            (current.sa_flags & SA_SIGINFO) == 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

}  // namespace quill::platform::net
