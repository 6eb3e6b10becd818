// Feeds arbitrary bytes into the secure channel's input path: the server's
// handshake, the client's handshake after its ClientHello, and the record
// layer of an established client. Nothing may crash, hang or leak.
//
// First byte: the mode (low two bits), the piece size as a power of two
// (next four bits) and whether the client trusts the site (bit 6), so that
// split and coalesced input are both explored.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "netfoundation/secure/channel.h"
#include "netfoundation/secure/provider.h"

namespace {

using namespace quill::net;

struct Setup {
    std::shared_ptr<TlsCredentials> server;
    std::shared_ptr<TlsCredentials> client;
};

const Setup& setup() {
    static const Setup s = [] {
        Setup r;
        initialise_security();
        TlsCredentials::ephemeral_server("fuzz.local", 0, r.server);
        SecurityOptions options;
        TlsCredentials::client(options, r.client);
        return r;
    }();
    return s;
}

std::unique_ptr<SecureChannel> new_client(bool trusted) {
    ClientChannelParams params;
    params.target_name = "fuzz.local";
    params.trusted_site = trusted;
    std::unique_ptr<SecureChannel> c;
    SecureChannel::client(setup().client, params, c);
    return c;
}

void drain(SecureChannel& ch) { ch.consume_output(ch.output().size()); }

// Hands data to the channel in pieces and lets it work on each.
void feed_pieces(SecureChannel& ch, const std::uint8_t* data, std::size_t size, std::size_t piece,
                 bool established) {
    std::uint8_t buf[4096];
    for (std::size_t off = 0; off < size; off += piece) {
        std::size_t n = size - off < piece ? size - off : piece;
        ch.feed({data + off, n});
        for (int i = 0; i < 4; ++i) {
            TlsResult r = established ? ch.read(buf) : ch.handshake();
            drain(ch);
            if (r.status != TlsStatus::Ok || (!established && ch.established())) {
                break;
            }
        }
        if (ch.peer_closed()) {
            return;
        }
    }
    ch.input_ended();
    (void)ch.read(buf);
    SecurityInfo info;
    (void)ch.security_info(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || !setup().server || !setup().client) {
        return 0;
    }
    int mode = data[0] & 3;
    std::size_t piece = std::size_t{1} << ((data[0] >> 2) & 15);
    bool trusted = (data[0] & 0x40) != 0;
    ++data;
    --size;
    switch (mode) {
        case 0:
        case 3: {
            std::unique_ptr<SecureChannel> server;
            if (SecureChannel::server(setup().server, server) == 0) {
                feed_pieces(*server, data, size, piece, false);
            }
            break;
        }
        case 1: {
            std::unique_ptr<SecureChannel> client = new_client(trusted);
            if (client) {
                client->handshake();  // its ClientHello
                drain(*client);
                feed_pieces(*client, data, size, piece, false);
            }
            break;
        }
        case 2: {
            // A real handshake first, then the input as records from the server.
            std::unique_ptr<SecureChannel> client = new_client(true);
            std::unique_ptr<SecureChannel> server;
            if (!client || SecureChannel::server(setup().server, server) != 0) {
                break;
            }
            for (int i = 0; i < 6 && !(client->established() && server->established()); ++i) {
                client->handshake();
                server->feed(client->output());
                drain(*client);
                server->handshake();
                client->feed(server->output());
                drain(*server);
            }
            feed_pieces(*client, data, size, piece, true);
            break;
        }
    }
    return 0;
}
