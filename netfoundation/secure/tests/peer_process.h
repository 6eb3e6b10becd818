// A peer program started by a test (openssl s_server / s_client) with its
// standard input and output on pipes; killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quill::net::testing {

class PeerProcess final {
  public:
    // Starts argv[0] (searched on PATH) with stderr joined to stdout.
    explicit PeerProcess(const std::vector<std::string>& argv);
    // Starts it as an inetd service would: the connected socket is its
    // standard input and output; its stderr is what output() collects.
    PeerProcess(const std::vector<std::string>& argv, int connected_socket);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Reads output until it contains text; returns the line holding it, or
    // an empty string when the time-out passes or the program ends first.
    std::string wait_for(const std::string& text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything read so far.
    const std::string& output() const { return output_; }
    void write(const std::string& text);
    void close_input();
    // Waits for the program to end and returns its exit status (-1 on time-out).
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    void spawn(const std::vector<std::string>& argv, int stdio_socket);
    bool read_some(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool eof_ = false;
    std::string output_;
    std::size_t scanned_ = 0;
};

// "openssl" as found on PATH.
inline const char* openssl_program() {
    return "openssl";
}

}  // namespace quill::net::testing
