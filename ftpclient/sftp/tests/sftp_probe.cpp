// Runs engine-seam SFTP operations given on the command line against a
// server and prints one result line per operation, for the peer tests:
//   sftp_probe PORT USER OP ARGS... [, OP ARGS...]
// with OP one of put LOCAL REMOTE, append LOCAL REMOTE, get REMOTE LOCAL,
// resume REMOTE LOCAL OFFSET, size REMOTE, mkdir, rmdir, rm, mv A B, cd, pwd,
// and streams paced by a pause after every piece: swrite|sappend REMOTE
// PIECES PIECE_BYTES PAUSE_MS, and sread REMOTE PIECE_BYTES PAUSE_MS; their
// value sums up the stream's events (see stream_events).
// The password comes from $SFTP_PROBE_PASSWORD.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ftpclient/sftp/sftp_session.h"

using namespace quill;

namespace {

struct Seen {
    std::uint32_t code;
    std::uint64_t bytes;
    std::chrono::steady_clock::time_point at;
};

// "stream first=CODE last=CODE ticks=N final=BYTES monotonic=0|1 gap=MS elapsed=MS"
// for the counts of one stream (code 16 or 32): the shortest gap between
// two counts before the final one, and the time from the open to the close.
std::string stream_events(const std::vector<Seen>& seen, std::uint32_t tick) {
    std::vector<Seen> ticks;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(ticks),
                 [&](const Seen& e) { return e.code == tick; });
    bool monotonic = true;
    long long gap = 1000000;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        monotonic = monotonic && ticks[i].bytes >= ticks[i - 1].bytes;
        if (i + 1 < ticks.size()) {
            gap = std::min<long long>(gap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               ticks[i].at - ticks[i - 1].at)
                                               .count());
        }
    }
    const auto ms = [](auto d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    char out[200];
    std::snprintf(out, sizeof out, "stream first=%u last=%u ticks=%zu final=%llu monotonic=%d gap=%lld elapsed=%lld",
                  seen.empty() ? 0 : seen.front().code, seen.empty() ? 0 : seen.back().code,
                  ticks.size(), ticks.empty() ? 0ULL : static_cast<unsigned long long>(ticks.back().bytes),
                  monotonic ? 1 : 0, gap, seen.empty() ? 0 : ms(seen.back().at - seen.front().at));
    return out;
}

void pause_ms(const std::string& ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sftp_probe PORT USER OP ARGS... [, OP ARGS...]\n");
        return 2;
    }
    ftpclient::SecureShellConnect req;
    req.host = "127.0.0.1";
    req.port = std::atoi(argv[1]);
    req.user = argv[2];
    if (const char* pw = std::getenv("SFTP_PROBE_PASSWORD")) {
        req.password = pw;
    }
    req.timeout_seconds = 15;
    // The security-protocol value (16 forces SSH-1) from $SFTP_PROBE_PROTOCOL.
    net::SecurityOptions security;
    if (const char* p = std::getenv("SFTP_PROBE_PROTOCOL")) {
        security.protocol = static_cast<std::uint32_t>(std::strtoul(p, nullptr, 10));
        req.security = &security;
    }
    std::unique_ptr<ftpclient::SecureShellSession> s;
    const net::ErrorCode e = sftp::open_session(req, s);
    std::printf("connect error=%u\n", e);
    if (e != 0) {
        return 1;
    }
    std::vector<std::vector<std::string>> ops(1);
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == ",") {
            ops.emplace_back();
        } else {
            ops.back().emplace_back(argv[i]);
        }
    }
    int failures = 0;
    for (const auto& op : ops) {
        if (op.empty()) {
            continue;
        }
        const std::string& verb = op[0];
        auto arg = [&](std::size_t i) { return i < op.size() ? op[i] : std::string(); };
        net::ErrorCode r = 0;
        std::string value;
        std::uint32_t events = 0;
        const ftpclient::SecureShellEvent ev = [&](std::uint32_t code, std::uint64_t, std::uint64_t) {
            events |= code;
        };
        if (verb == "put") {
            r = s->put_file(arg(1), arg(2), false, 0, ev);
        } else if (verb == "append") {
            r = s->put_file(arg(1), arg(2), true, 0, ev);
        } else if (verb == "get") {
            r = s->get_file(arg(2), arg(1), false, 0, ev);
        } else if (verb == "resume") {
            r = s->get_file(arg(2), arg(1), false, std::strtoull(arg(3).c_str(), nullptr, 10), ev);
        } else if (verb == "size") {
            std::uint64_t n = 0;
            r = s->file_size(arg(1), n);
            value = std::to_string(n);
        } else if (verb == "mkdir") {
            r = s->make_directory(arg(1));
        } else if (verb == "rmdir") {
            r = s->remove_directory(arg(1));
        } else if (verb == "rm") {
            r = s->delete_file(arg(1));
        } else if (verb == "mv") {
            r = s->rename(arg(1), arg(2));
        } else if (verb == "cd") {
            r = s->change_directory(arg(1));
        } else if (verb == "ls") {
            std::vector<ftpclient::SecureShellEntry> entries;
            r = s->list(arg(1), entries);
            for (const auto& entry : entries) {
                value += (value.empty() ? "" : "/") + entry.name;
            }
        } else if (verb == "pwd") {
            value = s->current_directory();
        } else if (verb == "swrite" || verb == "sappend" || verb == "sread") {
            std::vector<Seen> seen;
            const ftpclient::SecureShellEvent record = [&](std::uint32_t code, std::uint64_t bytes,
                                                          std::uint64_t) {
                seen.push_back({code, bytes, std::chrono::steady_clock::now()});
            };
            using Mode = ftpclient::SecureShellStreamMode;
            const Mode mode = verb == "sread"     ? Mode::Read
                              : verb == "sappend" ? Mode::Append
                                                  : Mode::Write;
            r = s->open_stream(arg(1), mode, 0, record);
            if (r == 0 && mode == Mode::Read) {
                std::vector<std::uint8_t> piece(std::strtoul(arg(2).c_str(), nullptr, 10));
                std::size_t got = 0;
                while ((r = s->read_stream(piece, got)) == 0 && got > 0) {
                    pause_ms(arg(3));
                }
            } else if (r == 0) {
                const std::vector<std::uint8_t> piece(std::strtoul(arg(3).c_str(), nullptr, 10), 'w');
                for (int i = std::atoi(arg(2).c_str()); i > 0 && r == 0; --i) {
                    r = s->write_stream(piece);
                    pause_ms(arg(4));
                }
            }
            if (const net::ErrorCode closed = s->close_stream(); r == 0) {
                r = closed;
            }
            value = stream_events(seen, mode == Mode::Read ? 16 : 32);
        } else {
            std::fprintf(stderr, "unknown operation %s\n", verb.c_str());
            return 2;
        }
        std::printf("%s error=%u status=%d events=%u value=%s\n", verb.c_str(), r,
                    s->last_status(), events, value.c_str());
        failures += r != 0 ? 1 : 0;
    }
    s.reset();
    return failures == 0 ? 0 : 1;
}
