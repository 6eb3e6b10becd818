#include "apps/quillftp/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "apps/quillftp/terminal.h"

namespace quill::quillftp {

void Progress::update() {
    if (active_) {
        draw(false);
    }
}

void Progress::finish(bool completed) {
    if (active_ && completed) {
        draw(true);
    } else if (active_) {
        std::fputc('\n', stderr);
    }
    active_ = false;
}

void Progress::draw(bool final) {
    std::int64_t size = 0, copied = 0, rate = 0;
    std::int32_t elapsed = 0, remaining = 0;
    if (client_.GetTransferStatus(0, &size, &copied, &rate, &elapsed, &remaining) != 0) {
        return;
    }
    const int width = std::min(terminal_columns(), 120);
    const double fraction = size == 0 ? (copied == 0 ? 1.0 : 0.0)
                                      : static_cast<double>(copied) / static_cast<double>(size);
    const int bar = std::max(10, width - 48);
    const int filled = std::min(static_cast<int>(fraction * bar), bar);
    std::string line = "\r[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(bar - filled), ' ');
    const auto seconds = static_cast<std::uint32_t>(final ? elapsed : remaining);
    char tail[96];
    std::snprintf(tail, sizeof tail, "] %3d%% %7.1f MiB/s %s %02u:%02u",
                  static_cast<int>(fraction * 100), static_cast<double>(rate) / 1048576.0,
                  final ? "took" : "left", seconds / 60, seconds % 60);
    line += tail;
    std::fputs(line.c_str(), stderr);
    if (final)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace quill::quillftp
