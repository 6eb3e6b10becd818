// A scripted FTP server on loopback for faults that real servers do not
// produce. A script is a list of steps, each naming the command expected
// next and what the server does about it; commands that are not the next
// step's and that every session sends (SYST, FEAT, TYPE, PWD, NOOP, QUIT)
// get a stock answer, so scripts show only what a case is about. Every
// command line received is logged for the case to compare.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netfoundation/socket.h"

namespace quill::ftpclient::testing {

enum class Action {
    Reply,            // send `reply` as it stands
    Passive,          // open a data listener; "{addr}" in reply becomes h1,h2,h3,h4,p1,p2
    ExtendedPassive,  // as Passive for EPSV: "{port}" becomes the listener's port
    Active,           // connect to the address of the PORT/EPRT argument
    SendData,         // reply, then send `data` on the data connection, close it, send `final`
    ReceiveData,      // reply, then read the data connection to its end, send `final`
    CloseData,        // reply, send `data` on the data connection and close it, never send `final`
    Hangup,           // close the control connection without a reply
    Stall,            // reply, send `data` on the data connection, then fall silent on both
    Late,             // send `reply` only after `pause_ms` (commands meanwhile wait)
};

struct Step {
    Step(std::string expect_word, std::string reply_text, Action what = Action::Reply,
         std::string payload = {}, std::string final_reply = {})
        : expect(std::move(expect_word)),
          reply(std::move(reply_text)),
          action(what),
          data(std::move(payload)),
          final(std::move(final_reply)) {}
    std::string expect;  // command word (case-insensitive), "" accepts anything
    std::string reply;   // raw text, CRLF added per line when missing
    Action action = Action::Reply;
    std::string data;
    std::string final;
    // SendData: more than 0 sends `data` in pieces of this size, one at a
    // time, so that the client's receives end at odd places.
    std::size_t piece = 0;
    int pause_ms = 0;
};

class FakeServer final {
  public:
    FakeServer(std::string greeting, std::vector<Step> steps);
    ~FakeServer();
    std::uint16_t port() const { return port_; }
    // Stock answers can be replaced (FEAT text, SYST text...).
    void set_stock(const std::string& word, const std::string& reply);
    void start();
    // Waits for the session to end; true when every step ran in order.
    bool finish();
    std::vector<std::string> commands() const;
    std::string received() const;
    // Commands with a given word, in order.
    std::vector<std::string> commands_named(const std::string& word) const;

  private:
    void run();
    bool read_line(net::Socket& s, std::string& line);
    void send(net::Socket& s, const std::string& text);
    bool open_data(net::Socket& out);

    std::string greeting_;
    std::vector<Step> steps_;
    std::vector<std::pair<std::string, std::string>> stock_;
    net::Socket listener_;
    net::Socket data_listener_;
    net::Endpoint active_peer_;
    bool active_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::string received_;
    std::string inbuf_;
    std::atomic<bool> ok_{false};
};

}  // namespace quill::ftpclient::testing
