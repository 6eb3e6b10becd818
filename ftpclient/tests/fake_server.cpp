#include "ftpclient/tests/fake_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "netfoundation/address.h"

namespace quill::ftpclient::testing {

namespace {

std::string upper_word(const std::string& line) {
    std::string w = line.substr(0, line.find(' '));
    for (char& c : w)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
}

std::string crlf(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string line =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line + "\r\n";
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return out;
}

const net::Timeout kWait = net::Timeout::seconds(10);

}  // namespace

FakeServer::FakeServer(std::string greeting, std::vector<Step> steps)
    : greeting_(std::move(greeting)), steps_(std::move(steps)) {
    stock_ = {{"SYST", "215 UNIX Type: L8"},
              {"FEAT", "211 no features"},
              {"TYPE", "200 Type set"},
              {"PWD", "257 \"/\" is the current directory"},
              {"NOOP", "200 NOOP ok"},
              {"QUIT", "221 Goodbye"},
              {"PBSZ", "200 PBSZ=0"},
              {"PROT", "200 PROT ok"},
              {"SIZE", "550 Could not get file size"}};
    net::Endpoint local;
    local.address = net::loopback_address(net::kFamilyIPv4);
    listener_.open(net::kFamilyIPv4);
    listener_.set_option(net::kSocketOptionReuseAddress);
    listener_.bind(local);
    listener_.listen(4);
    net::Endpoint bound;
    listener_.local_endpoint(bound);
    port_ = bound.port;
}

FakeServer::~FakeServer() {
    if (thread_.joinable())
        thread_.join();
}

void FakeServer::set_stock(const std::string& word, const std::string& reply) {
    for (auto& s : stock_) {
        if (s.first == word) {
            s.second = reply;
            return;
        }
    }
    stock_.emplace_back(word, reply);
}

void FakeServer::start() {
    thread_ = std::thread([this] { run(); });
}

bool FakeServer::finish() {
    if (thread_.joinable())
        thread_.join();
    return ok_;
}

std::vector<std::string> FakeServer::commands() const {
    std::lock_guard g(mutex_);
    return log_;
}

std::vector<std::string> FakeServer::commands_named(const std::string& word) const {
    std::vector<std::string> out;
    for (const auto& c : commands()) {
        if (upper_word(c) == word)
            out.push_back(c);
    }
    return out;
}

std::string FakeServer::received() const {
    std::lock_guard g(mutex_);
    return received_;
}

bool FakeServer::read_line(net::Socket& s, std::string& line) {
    for (;;) {
        const std::size_t nl = inbuf_.find("\r\n");
        if (nl != std::string::npos) {
            line = inbuf_.substr(0, nl);
            inbuf_.erase(0, nl + 2);
            return true;
        }
        char buf[512];
        const net::IoResult r = s.read(buf, sizeof buf, kWait);
        if (!r.ok() || r.bytes == 0)
            return false;
        inbuf_.append(buf, r.bytes);
    }
}

void FakeServer::send(net::Socket& s, const std::string& text) {
    const std::string wire = crlf(text);
    s.write(wire.data(), wire.size(), kWait);
}

bool FakeServer::open_data(net::Socket& out) {
    if (active_) {
        active_ = false;
        return net::connect_to(out, active_peer_, kWait) == 0;
    }
    const net::ErrorCode e = data_listener_.accept(out, nullptr, kWait);
    data_listener_.close();
    return e == 0;
}

void FakeServer::run() {
    net::Socket control;
    if (listener_.accept(control, nullptr, kWait) != 0)
        return;
    listener_.close();
    send(control, greeting_);
    std::size_t next = 0;
    bool in_order = true;
    std::string line;
    while (read_line(control, line)) {
        {
            std::lock_guard g(mutex_);
            log_.push_back(line);
        }
        const std::string word = upper_word(line);
        const bool is_next = next < steps_.size() && (steps_[next].expect.empty() ||
                                                      upper_word(steps_[next].expect) == word);
        if (!is_next) {
            auto stock = std::find_if(stock_.begin(), stock_.end(),
                                      [&](const auto& s) { return s.first == word; });
            if (stock != stock_.end()) {
                send(control, stock->second);
                if (word == "QUIT")
                    break;
                continue;
            }
            in_order = false;
            send(control, "500 unexpected " + word);
            continue;
        }
        const Step& step = steps_[next++];
        std::string reply = step.reply;
        switch (step.action) {
            case Action::Passive:
            case Action::ExtendedPassive: {
                data_listener_.close();
                net::Endpoint local;
                local.address = net::loopback_address(net::kFamilyIPv4);
                data_listener_.open(net::kFamilyIPv4);
                data_listener_.bind(local);
                data_listener_.listen(1);
                net::Endpoint bound;
                data_listener_.local_endpoint(bound);
                const std::string addr = "127,0,0,1," + std::to_string(bound.port >> 8) + "," +
                                         std::to_string(bound.port & 0xFF);
                if (auto p = reply.find("{addr}"); p != std::string::npos)
                    reply.replace(p, 6, addr);
                const std::string hi_lo =
                    std::to_string(bound.port >> 8) + "," + std::to_string(bound.port & 0xFF);
                if (auto p = reply.find("{port_hi_lo}"); p != std::string::npos)
                    reply.replace(p, 12, hi_lo);
                if (auto p = reply.find("{port}"); p != std::string::npos)
                    reply.replace(p, 6, std::to_string(bound.port));
                send(control, reply);
                break;
            }
            case Action::Active: {
                // PORT h1,h2,h3,h4,p1,p2
                std::string arg = line.substr(line.find(' ') + 1);
                std::vector<int> n;
                std::size_t start = 0;
                while (start <= arg.size()) {
                    const std::size_t comma = arg.find(',', start);
                    n.push_back(std::atoi(arg.substr(start, comma - start).c_str()));
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
                if (n.size() == 6) {
                    active_peer_.address = net::ipv4_address(
                        static_cast<std::uint8_t>(n[0]), static_cast<std::uint8_t>(n[1]),
                        static_cast<std::uint8_t>(n[2]), static_cast<std::uint8_t>(n[3]));
                    active_peer_.port = static_cast<std::uint16_t>(n[4] * 256 + n[5]);
                    active_ = true;
                }
                send(control, reply);
                break;
            }
            case Action::SendData:
            case Action::CloseData: {
                send(control, reply);
                net::Socket data;
                if (open_data(data) && step.piece > 0) {
                    (void)data.set_option(net::kSocketOptionNoDelay);
                    for (std::size_t at = 0; at < step.data.size(); at += step.piece) {
                        const std::size_t n = std::min(step.piece, step.data.size() - at);
                        data.write(step.data.data() + at, n, kWait);
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    data.close();
                } else if (data.is_open()) {
                    data.write(step.data.data(), step.data.size(), kWait);
                    data.close();
                }
                if (step.action == Action::SendData)
                    send(control, step.final);
                break;
            }
            case Action::ReceiveData: {
                send(control, reply);
                net::Socket data;
                if (open_data(data)) {
                    char buf[4096];
                    for (;;) {
                        const net::IoResult r = data.read(buf, sizeof buf, kWait);
                        if (!r.ok() || r.bytes == 0)
                            break;
                        std::lock_guard g(mutex_);
                        received_.append(buf, r.bytes);
                    }
                    data.close();
                }
                send(control, step.final);
                break;
            }
            case Action::Stall: {
                send(control, reply);
                net::Socket data;
                if (open_data(data)) {
                    data.write(step.data.data(), step.data.size(), kWait);
                    // Silent until the client gives up on the data connection.
                    char buf[4096];
                    for (;;) {
                        const net::IoResult r = data.read(buf, sizeof buf, kWait);
                        if (!r.ok() || r.bytes == 0)
                            break;
                    }
                }
                break;
            }
            case Action::Hangup:
                if (!reply.empty())
                    send(control, reply);
                control.close();
                ok_ = in_order && next == steps_.size();
                return;
            case Action::Reply:
                if (!reply.empty())
                    send(control, reply);
                break;
            case Action::Late:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
                send(control, reply);
                break;
        }
    }
    ok_ = in_order && next == steps_.size();
}

}  // namespace quill::ftpclient::testing
