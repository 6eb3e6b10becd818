// What quillftp tells its user: failures with the server's own reply as the
// cause, and the dialogue with the server for --verbose.
#pragma once

#include <cstdint>
#include <string>

#include "ftpclient/control/ftp_client.h"

namespace quill::quillftp {

// Prints "quillftp: WHAT: ..." for the control's last error. When the
// failure came with a server reply, the reply leads (it is the cause) and
// our error follows beside it. Returns 1, the exit status of a failure.
int report_failure(const FtpClient& client, const std::string& what);
// The same, with a cause of our own in front of our error.
int report_failure(const FtpClient& client, const std::string& what, const std::string& cause);
// The same for an error number a member returned itself.
int report_error(const FtpClient& client, const std::string& what, std::int32_t error);

// The text of a failure as report_failure prints it (without the prefix).
std::string failure_text(int reply_code, const std::string& reply_text, std::int32_t error,
                         const std::string& cause = {});

// Prints each command sent ("> ") and each reply ("< ") from the greeting
// on; the control masks passwords in the command lines it keeps.
class Dialogue final {
  public:
    explicit Dialogue(bool enabled) : enabled_(enabled) {}
    void on_reply(const FtpClient& client, int code, const std::string& text);

  private:
    bool enabled_;
    std::int32_t printed_ = 0;  // commands printed so far
};

}  // namespace quill::quillftp
