#include "ftpsrv/lineproto.h"

namespace quill::ftpsrv {

void LineReader::feed(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t c = data[i];
        if (c == '\n') {
            ready_.push_back(std::move(current_));
            current_ = Line{};
            continue;
        }
        if (c == '\r' || c == 0) {
            continue;
        }
        if (current_.text.size() < kLineBufferSize - 1) {
            current_.text.push_back(static_cast<char>(c));
        }
        ++current_.length;
    }
}

bool LineReader::next(Line& out) {
    if (taken_ >= ready_.size()) {
        ready_.clear();
        taken_ = 0;
        return false;
    }
    out = std::move(ready_[taken_++]);
    if (taken_ == ready_.size()) {
        ready_.clear();
        taken_ = 0;
    }
    return true;
}

void LineReader::discard() {
    ready_.clear();
    taken_ = 0;
    current_ = Line{};
}

std::string_view trim_reply_text(std::string_view text) {
    auto junk = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 0x7F;
    };
    while (!text.empty() && junk(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && junk(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string format_reply(int code, std::string_view text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            lines.emplace_back();
        } else if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            lines.emplace_back();
        } else if (c >= ' ' && c <= '~') {
            lines.back().push_back(c);
        }
    }
    std::string num = std::to_string(code);
    std::string out;
    if (lines.size() == 1) {
        out = num + " " + lines[0] + "\r\n";
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            out += num + "-";
        } else if (i + 1 == lines.size()) {
            out += num + " ";
        } else {
            out += "    ";
        }
        out += lines[i];
        out += "\r\n";
    }
    return out;
}

std::string ReplyParser::Reply::text() const {
    std::string l = last();
    return l.size() > 4 ? l.substr(4) : std::string();
}

void ReplyParser::feed(const std::uint8_t* data, std::size_t size) {
    buffer_.append(reinterpret_cast<const char*>(data), size);
}

namespace {

int code_of(const std::string& line) {
    if (line.size() < 3) {
        return -1;
    }
    for (int i = 0; i < 3; ++i) {
        if (line[static_cast<std::size_t>(i)] < '0' || line[static_cast<std::size_t>(i)] > '9') {
            return -1;
        }
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

bool ReplyParser::next(Reply& out) {
    for (;;) {
        std::size_t nl = buffer_.find('\n');
        if (nl == std::string::npos) {
            return false;
        }
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_.push_back(line);
        int first = code_of(lines_.front());
        bool done = false;
        if (first < 0) {
            done = true;
        } else if (lines_.size() == 1) {
            done = line.size() == 3 || line[3] != '-';
        } else {
            done = code_of(line) == first && (line.size() == 3 || line[3] == ' ');
        }
        if (done) {
            out.code = first;
            out.lines = std::move(lines_);
            lines_.clear();
            return true;
        }
    }
}

}  // namespace quill::ftpsrv
