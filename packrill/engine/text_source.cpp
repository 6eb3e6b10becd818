#include "packrill/engine/text_source.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace quill::packrill::engine {
namespace {

struct TextSource {
    std::string path;
    LineEnds mode = LineEnds::ToLf;
    std::time_t mtime = 0;
    std::FILE* file = nullptr;
    std::vector<char> out;  // converted bytes not yet handed to libzip
    std::size_t out_pos = 0;
    bool pending_cr = false;  // a CR ended the last block (ToLf only)
    bool eof = false;
    zip_error_t error;

    ~TextSource() {
        if (file) {
            std::fclose(file);
        }
        zip_error_fini(&error);
    }

    bool fill() {
        char in[65536];
        std::size_t n = std::fread(in, 1, sizeof in, file);
        out.clear();
        out_pos = 0;
        if (n == 0) {
            if (std::ferror(file)) {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return false;
            }
            eof = true;
            // Only LF-ward conversion holds a CR back; CR LF-ward conversion
            // has already passed it on.
            if (pending_cr && mode == LineEnds::ToLf) {
                out.push_back('\r');
            }
            pending_cr = false;
            return true;
        }
        out.reserve(n * 2 + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const char c = in[i];
            if (mode == LineEnds::ToLf) {
                if (pending_cr) {
                    pending_cr = false;
                    if (c != '\n') {
                        out.push_back('\r');
                    }
                }
                if (c == '\r') {
                    pending_cr = true;
                    continue;
                }
                out.push_back(c);
            } else {
                // A lone LF becomes CR LF; an existing CR LF stays as it is.
                if (c == '\n' && !pending_cr) {
                    out.push_back('\r');
                }
                pending_cr = (c == '\r');
                out.push_back(c);
            }
        }
        return true;
    }
};

zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<TextSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            if (s->file) {
                std::fclose(s->file);
            }
            s->file = std::fopen(s->path.c_str(), "rb");
            if (!s->file) {
                zip_error_set(&s->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            s->out.clear();
            s->out_pos = 0;
            s->pending_cr = false;
            s->eof = false;
            return 0;
        case ZIP_SOURCE_READ: {
            zip_uint64_t done = 0;
            auto* dst = static_cast<char*>(data);
            while (done < len) {
                if (s->out_pos == s->out.size()) {
                    if (s->eof) {
                        break;
                    }
                    if (!s->fill()) {
                        return -1;
                    }
                    continue;
                }
                const std::size_t take =
                    std::min<std::size_t>(s->out.size() - s->out_pos, len - done);
                std::memcpy(dst + done, s->out.data() + s->out_pos, take);
                s->out_pos += take;
                done += take;
            }
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            if (s->file) {
                std::fclose(s->file);
                s->file = nullptr;
            }
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->mtime = s->mtime;
            st->valid |= ZIP_STAT_MTIME;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* text_source_create(zip_t* archive, const std::string& path, LineEnds mode) {
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return nullptr;
    }
    auto s = std::make_unique<TextSource>();
    zip_error_init(&s->error);
    s->path = path;
    s->mode = mode;
    s->mtime =
        std::chrono::system_clock::to_time_t(std::filesystem::file_time_type::clock::to_sys(when));
    zip_source_t* src = zip_source_function(archive, callback, s.get());
    if (src) {
        s.release();
    }
    return src;
}

}  // namespace quill::packrill::engine
