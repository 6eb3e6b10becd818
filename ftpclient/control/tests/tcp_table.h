// What the kernel says about this process's connections: whether an
// established TCP connection runs from a local port to a remote one.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace quill::testing_support {

inline bool established(int local_port, int remote_port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto port_of = [](const std::string& endpoint) {
                const auto colon = endpoint.rfind(':');
                return colon == std::string::npos ? -1
                                                  : std::stoi(endpoint.substr(colon + 1), nullptr, 16);
            };
            if (state == "01" && port_of(local) == local_port && port_of(remote) == remote_port) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace quill::testing_support
