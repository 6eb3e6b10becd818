#include "apps/quillftp/report.h"

#include <cstdio>

namespace quill::quillftp {

namespace {

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

std::int32_t last_error_of(const FtpClient& client) {
    std::int32_t e = 0;
    client.get_LastError(e);
    return e;
}

}  // namespace

std::string failure_text(int reply_code, const std::string& reply_text, std::int32_t error,
                         const std::string& cause) {
    const std::string ours = FtpClient::ErrorText(error);
    std::string out = cause.empty() ? std::string() : cause + ": ";
    if (reply_code >= 400) {
        out += "server replied " + std::to_string(reply_code);
        if (!reply_text.empty())
            out += " " + one_line(reply_text);
        out += " (" + ours + ")";
    } else {
        out += ours;
    }
    return out;
}

int report_error(const FtpClient& client, const std::string& what, std::int32_t error) {
    std::int32_t code = 0;
    std::string text;
    client.get_ResultCode(code);
    client.get_ResultString(text);
    std::fprintf(stderr, "quillftp: %s: %s\n", what.c_str(),
                 failure_text(code, text, error).c_str());
    return 1;
}

int report_failure(const FtpClient& client, const std::string& what, const std::string& cause) {
    std::int32_t code = 0;
    std::string text;
    client.get_ResultCode(code);
    client.get_ResultString(text);
    std::fprintf(stderr, "quillftp: %s: %s\n", what.c_str(),
                 failure_text(code, text, last_error_of(client), cause).c_str());
    return 1;
}

int report_failure(const FtpClient& client, const std::string& what) {
    return report_failure(client, what, {});
}

void Dialogue::on_reply(const FtpClient& client, int code, const std::string& text) {
    if (!enabled_) {
        return;
    }
    // A transfer's final reply answers the command already shown.
    std::int32_t sent = 0;
    client.get_CommandCount(sent);
    if (sent != printed_) {
        printed_ = sent;
        std::string line;
        client.get_LastCommand(line);
        std::fprintf(stderr, "> %s\n", line.c_str());
    }
    if (code == 0) {
        std::fputs("< (no valid reply)\n", stderr);
        return;
    }
    std::string::size_type start = 0;
    bool first = true;
    for (;;) {
        const auto nl = text.find('\n', start);
        const std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
        if (first)
            std::fprintf(stderr, "< %d %s\n", code, line.c_str());
        else
            std::fprintf(stderr, "<     %s\n", line.c_str());
        first = false;
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    std::fflush(stderr);
}

}  // namespace quill::quillftp
