// Throughput of the secure channel against OpenSSL's own socket path.
//
// Both transfers move the same bytes over a loopback TCP connection with the
// same provider context (TLS 1.3, the same cipher suite), so the difference
// is what the engine and its driver add: the memory transport, the buffer
// handling and the waits. Prints MiB/s of each and ours / plain.
//
//   netfoundation_tls_bench [MiB] [rounds]      (default 1024 MiB, 3 rounds)
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "netfoundation/library.h"
#include "netfoundation/secure/provider.h"
#include "netfoundation/secure/socket_driver.h"

namespace {

using namespace quill::net;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;
constexpr Timeout kWait = Timeout::seconds(60);

struct Connection {
    Socket client;
    Socket server;
};

bool connect_pair(Connection& c) {
    Socket listener;
    Endpoint local;
    local.address = loopback_address(kFamilyIPv4);
    if (listener.open(kFamilyIPv4) != 0 || listener.bind(local) != 0 || listener.listen(1) != 0 ||
        listener.local_endpoint(local) != 0) {
        return false;
    }
    if (connect_to(c.client, local, kWait) != 0) {
        return false;
    }
    return listener.accept(c.server, nullptr, kWait) == 0;
}

// Moves total bytes from client to server through our channel; seconds.
double run_ours(const std::shared_ptr<TlsCredentials>& client_creds,
                const std::shared_ptr<TlsCredentials>& server_creds, std::size_t total) {
    Connection c;
    if (!connect_pair(c)) {
        return -1;
    }
    std::unique_ptr<SecureChannel> tx;
    std::unique_ptr<SecureChannel> rx;
    ClientChannelParams params;
    params.target_name = "bench.local";
    params.trusted_site = true;
    if (SecureChannel::client(client_creds, params, tx) != 0 ||
        SecureChannel::server(server_creds, rx) != 0) {
        return -1;
    }
    std::size_t received = 0;
    bool rx_ok = true;
    std::thread receiver([&] {
        if (tls_handshake(c.server, *rx, kWait) != 0) {
            rx_ok = false;
            return;
        }
        std::vector<char> buf(kChunk);
        while (received < total) {
            IoResult r = tls_read(c.server, *rx, buf.data(), buf.size(), kWait);
            if (!r.ok() || r.bytes == 0) {
                rx_ok = false;
                return;
            }
            received += r.bytes;
        }
    });
    std::vector<char> data(kChunk, 'q');
    if (tls_handshake(c.client, *tx, kWait) != 0) {
        receiver.join();
        return -1;
    }
    auto start = Clock::now();
    for (std::size_t sent = 0; sent < total;) {
        std::size_t n = std::min(kChunk, total - sent);
        IoResult w = tls_write(c.client, *tx, data.data(), n, kWait);
        if (!w.ok()) {
            break;
        }
        sent += w.bytes;
    }
    receiver.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return rx_ok && received == total ? secs : -1;
}

// Waits on the socket for what OpenSSL asked for; false on anything else.
bool wait_for(SSL* ssl, int rc, Socket& s) {
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ:
            return s.wait(kWaitRead, kWait) == WaitResult::Ready;
        case SSL_ERROR_WANT_WRITE:
            return s.wait(kWaitWrite, kWait) == WaitResult::Ready;
        default:
            return false;
    }
}

// The same transfer with OpenSSL reading and writing the sockets itself.
double run_plain(const std::shared_ptr<TlsCredentials>& client_creds,
                 const std::shared_ptr<TlsCredentials>& server_creds, std::size_t total) {
    Connection c;
    if (!connect_pair(c)) {
        return -1;
    }
    SSL* tx = SSL_new(client_creds->native());
    SSL* rx = SSL_new(server_creds->native());
    SSL_set_fd(tx, c.client.descriptor());
    SSL_set_fd(rx, c.server.descriptor());
    SSL_set_verify(tx, SSL_VERIFY_NONE, nullptr);
    SSL_set_connect_state(tx);
    SSL_set_accept_state(rx);
    std::size_t received = 0;
    bool rx_ok = true;
    std::thread receiver([&] {
        int rc;
        while ((rc = SSL_do_handshake(rx)) != 1) {
            if (!wait_for(rx, rc, c.server)) {
                rx_ok = false;
                return;
            }
        }
        std::vector<char> buf(kChunk);
        while (received < total) {
            rc = SSL_read(rx, buf.data(), static_cast<int>(buf.size()));
            if (rc > 0) {
                received += static_cast<std::size_t>(rc);
            } else if (!wait_for(rx, rc, c.server)) {
                rx_ok = false;
                return;
            }
        }
    });
    std::vector<char> data(kChunk, 'q');
    int rc;
    bool ok = true;
    while ((rc = SSL_do_handshake(tx)) != 1) {
        if (!wait_for(tx, rc, c.client)) {
            ok = false;
            break;
        }
    }
    auto start = Clock::now();
    for (std::size_t sent = 0; ok && sent < total;) {
        int n = static_cast<int>(std::min(kChunk, total - sent));
        rc = SSL_write(tx, data.data(), n);
        if (rc > 0) {
            sent += static_cast<std::size_t>(rc);
        } else if (!wait_for(tx, rc, c.client)) {
            ok = false;
        }
    }
    receiver.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    SSL_free(tx);
    SSL_free(rx);
    return ok && rx_ok && received == total ? secs : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::size_t total = mib << 20;
    Library library("tls bench");
    if (!library.Initialise() || initialise_security() != 0) {
        std::fprintf(stderr, "cannot start networking or the provider\n");
        return 1;
    }
    std::shared_ptr<TlsCredentials> server_creds;
    std::shared_ptr<TlsCredentials> client_creds;
    SecurityOptions options;
    if (TlsCredentials::ephemeral_server("bench.local", 0, server_creds) != 0 ||
        TlsCredentials::client(options, client_creds) != 0) {
        std::fprintf(stderr, "cannot make credentials\n");
        return 1;
    }
    double best_ours = 1e30;
    double best_plain = 1e30;
    for (int i = 0; i < rounds; ++i) {
        double p = run_plain(client_creds, server_creds, total);
        double o = run_ours(client_creds, server_creds, total);
        if (p < 0 || o < 0) {
            std::fprintf(stderr, "transfer failed (round %d)\n", i + 1);
            return 1;
        }
        std::printf("round %d: plain %.3f s, ours %.3f s\n", i + 1, p, o);
        best_plain = std::min(best_plain, p);
        best_ours = std::min(best_ours, o);
    }
    double mib_d = static_cast<double>(mib);
    std::printf("plain OpenSSL socket loop: %8.1f MiB/s\n", mib_d / best_plain);
    std::printf("secure channel + driver:   %8.1f MiB/s\n", mib_d / best_ours);
    std::printf("ratio ours/plain: %.3f (goal >= 0.95)\n", best_plain / best_ours);
    return 0;
}
