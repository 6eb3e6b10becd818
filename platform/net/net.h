// The system socket interface (POSIX sockets, resolver, interface list).
//
// Every function returns 0 or a socket error number in the numbering the
// network layer publishes (10035 "would block", 10061 "refused", ...);
// system errno values never leave this layer. Descriptors are created
// non-blocking and close-on-exec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quill::platform::net {

inline constexpr int kInet = 2;
inline constexpr int kInet6 = 23;

struct Endpoint {
    int family = 0;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
};

enum class Kind { Stream, Datagram };

// errno to socket error number; unknown values become 10082 (internal).
int socket_error_from_errno(int error);

int open_socket(int family, Kind kind, int* fd);
// Takes over a foreign descriptor: non-blocking, close-on-exec.
int adopt_descriptor(int fd);
void close_descriptor(int fd);
int shutdown_send(int fd);
// Linger on with zero time-out: the next close resets the connection.
int set_linger_reset(int fd);
int set_buffer_sizes(int fd, int bytes);

// 0 when connected at once, 10035 while the connect is in progress.
int start_connect(int fd, const Endpoint& peer);
// The pending error of the socket (SO_ERROR), mapped; 0 when none.
int pending_error(int fd);
int bind_to(int fd, const Endpoint& local);
// backlog 0 asks for the system maximum.
int listen_on(int fd, int backlog);
// Accepts one connection; the new descriptor is non-blocking.
int accept_one(int fd, int* out, Endpoint* peer);
int receive(int fd, void* buffer, std::size_t length, std::size_t* got);
// Never raises SIGPIPE.
int send_bytes(int fd, const void* buffer, std::size_t length, std::size_t* sent);
int local_endpoint(int fd, Endpoint* out);
int peer_endpoint(int fd, Endpoint* out);
bool is_listening(int fd);
bool is_stream(int fd);

// QuickAck acknowledges what has arrived at once; the kernel drops back to
// delayed acknowledgements by itself, so it is set again after each read.
enum class Option { Broadcast, DontRoute, ReuseAddress, NoDelay, InlineOob, V6Only, QuickAck };
int set_flag_option(int fd, Option option, bool on);
int set_keepalive(int fd, int time_ms, int interval_ms);

// Name or numeric text to addresses, in the resolver's order. family 0
// allows both. Not-found results give 11001, temporary failure 11002,
// unrecoverable failure 11003, no address of the family 11004.
int resolve(const char* host, int family, std::vector<Endpoint>* out);
// Host name of an address (name required); 11001 when it has none.
int name_of(const Endpoint& address, std::string* name);
bool parse_ipv6(const char* text, std::uint8_t out[16]);
// Numeric text of an address; false for an unknown family.
bool format_numeric(int family, const std::uint8_t* address, std::string* out);
int host_name(std::string* out);
// The resolver's canonical name of a host (empty when it has none).
int canonical_name(const char* host, std::string* out);
int service_port_by_name(const char* name, int* port);
int service_name_by_port(int port, std::string* out);
bool ipv6_supported();

struct InterfaceAddress {
    Endpoint address;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool point_to_point = false;
};
int interface_addresses(std::vector<InterfaceAddress>* out);

// Writing to a socket whose peer went away must fail with an error, not
// end the process: descriptors handed to other libraries (TLS) may be
// written with write(2). Leaves a host's own SIGPIPE handler alone.
void ignore_broken_pipe_signal();

}  // namespace quill::platform::net
