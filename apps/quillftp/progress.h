// The progress bar of quillftp's transfers, on standard error.
#pragma once

#include "ftpclient/control/ftp_client.h"

namespace quill::quillftp {

class Progress final {
  public:
    Progress(bool enabled, FtpClient& client) : enabled_(enabled), client_(client) {}
    // Progress events only draw between start() and finish().
    void start() { active_ = enabled_; }
    void update();
    void finish(bool completed);

  private:
    void draw(bool final);

    bool enabled_;
    bool active_ = false;
    FtpClient& client_;
};

}  // namespace quill::quillftp
