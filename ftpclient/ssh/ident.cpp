// The identification exchange (RFC 4253 section 4.2) and the choice of
// protocol version.
#include <algorithm>
#include <cstdio>

#include "ftpclient/ssh/session.h"

namespace quill::ssh {
namespace {

// "2.0" -> (2, 0); a missing minor is 0.
std::pair<int, int> version_pair(std::string_view v) {
    int major = 0;
    int minor = 0;
    std::size_t i = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && major < 1000) {
        major = major * 10 + (v[i++] - '0');
    }
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && minor < 1000) {
            minor = minor * 10 + (v[i++] - '0');
        }
    }
    return {major, minor};
}

}  // namespace

void SshSession::read_identification() {
    while (transport_ == TransportState::identification) {
        const auto lf = std::find(ident_buffer_.begin(), ident_buffer_.end(), '\n');
        if (lf == ident_buffer_.end()) {
            if (ident_buffer_.size() > kMaxIdentLine) {
                const bool ssh_line = ident_buffer_.size() >= 4 &&
                                      std::equal(ident_buffer_.begin(),
                                                 ident_buffer_.begin() + 4, "SSH-");
                if (ssh_line || pre_ident_bytes_ + ident_buffer_.size() > kMaxPreIdentBytes) {
                    fail(net::qnErrorInvalidProtocolVersion, "identification line too long");
                }
            }
            return;
        }
        std::string line(ident_buffer_.begin(), lf);
        ident_buffer_.erase(ident_buffer_.begin(), lf + 1);
        if (!line.starts_with("SSH-")) {
            // Servers may talk before identifying themselves; skip it.
            pre_ident_bytes_ += line.size() + 1;
            if (pre_ident_bytes_ > kMaxPreIdentBytes) {
                fail(net::qnErrorInvalidProtocolVersion, "no identification line");
            }
            continue;
        }
        if (line.size() > kMaxIdentLine) {
            fail(net::qnErrorInvalidProtocolVersion, "identification line too long");
            return;
        }
        const auto cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) {
            line.resize(cut);
        }
        server_ident_ = line;
        const std::string_view rest = std::string_view(line).substr(4);
        const std::size_t dash = rest.find('-');
        const std::string_view version = rest.substr(0, std::min<std::size_t>(dash, 9));
        const std::string_view software =
            dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
        // The software version ends at the first blank (comments follow).
        const std::string_view software_word = software.substr(0, software.find(' '));
        compat_ = compat_flags(software, settings_.compat);
        if (software_word == "ROSSSH") {
            large_transfers_ = false;
        }
        const ProtocolChoice choice = choose_protocol(version);
        if (choice == ProtocolChoice::silent) {
            return;
        }
        if (choice == ProtocolChoice::ssh1) {
            if (spoke_first_) {
                // Our SSH-2 line is out: this connection cannot become SSH-1.
                spoke_too_early_ = true;
                fail(net::qnErrorProtocolNotSupported,
                     "server protocol " + std::string(version) + " is SSH-1");
                return;
            }
            start_ssh1(version);
            return;
        }
        if (!spoke_first_) {
            send_identification();
        }
        set_state(TransportState::key_exchange);
        // Whatever followed the line is the start of the packet stream.
        reader_.feed(ident_buffer_);
        ident_buffer_.clear();
        if (!spoke_first_) {
            send_kexinit();
        }
    }
}

void SshSession::send_identification() {
    client_ident_ = "SSH-2.0-Quillnet_8.0";
    output_.insert(output_.end(), client_ident_.begin(), client_ident_.end());
    output_.push_back('\r');
    output_.push_back('\n');
}

void SshSession::speak_first() {
    // SSH-1 only or preferred: the line must wait for the server's version.
    if (spoke_first_ || settings_.protocol_preference < 2 ||
        transport_ != TransportState::identification || !server_ident_.empty()) {
        return;
    }
    spoke_first_ = true;
    send_identification();
    // Both sides may send KEXINIT at once (RFC 4253 section 7.1).
    send_kexinit(true);
}

SshSession::ProtocolChoice SshSession::choose_protocol(std::string_view version) {
    const auto v = version_pair(version);
    const int pref = settings_.protocol_preference;
    const bool below_199 = v.first < 1 || (v.first == 1 && v.second < 99);
    const bool is_199 = v == std::pair<int, int>{1, 99};
    if (below_199 || (is_199 && pref <= 1)) {
        if (pref == 3) {
            fail(net::qnErrorProtocolNotSupported,
                 "server protocol " + std::string(version) + " is SSH-1, SSH-2 was required");
            return ProtocolChoice::silent;
        }
        return ProtocolChoice::ssh1;
    }
    if (pref == 0) {
        // SSH-1 was required: an SSH-2 server is refused at once rather
        // than left waiting for a time-out.
        fail(net::qnErrorProtocolNotSupported,
             "server protocol " + std::string(version) + " has no SSH-1, which was required");
        return ProtocolChoice::silent;
    }
    if (is_199 || v == std::pair<int, int>{2, 0}) {
        return ProtocolChoice::ssh2;
    }
    fail(net::qnErrorInvalidProtocolVersion, "unknown protocol version " + std::string(version));
    return ProtocolChoice::silent;
}

void SshSession::start_ssh1(std::string_view server_version) {
    const auto v = version_pair(server_version);
    const bool at_most_15 = v.first < 1 || (v.first == 1 && v.second <= 5);
    client_ident_ = "SSH-" + std::string(at_most_15 ? server_version : "1.5") + "-Quillnet_8.0";
    output_.insert(output_.end(), client_ident_.begin(), client_ident_.end());
    output_.push_back('\n');
    // Forced: the caller asked for SSH-1; otherwise the banner chose it, and
    // a banner is what an attacker rewrites.
    const bool forced = settings_.protocol_preference <= 1;
    v1_ = std::make_unique<Ssh1Protocol>(settings_, random_, verifier_, compat_, forced, output_);
    set_state(TransportState::established);
    Bytes rest;
    rest.swap(ident_buffer_);
    receive_ssh1(rest);
}

}  // namespace quill::ssh
