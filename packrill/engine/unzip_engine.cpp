// The reading engine: lists, tests and extracts archives with libzip.
// Every file is written below the destination without following any link
// there; a file that replaces an existing one is written under a temporary
// name and renamed into place once complete, so a failed entry never leaves
// a truncated file or replaces a good one.
#include <fnmatch.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <vector>

#include "packrill/engine/archive_handle.h"
#include "packrill/engine/engine.h"
#include "packrill/packrill.h"
#include "platform/fileio/fileio.h"
#include "platform/fileio/tree.h"

namespace quill::packrill::engine {
namespace {

namespace fio = quill::platform::fileio;

constexpr int kPasswordTries = 3;
constexpr std::size_t kBlock = 256 * 1024;

struct File {
    zip_file_t* f = nullptr;
    ~File() {
        if (f) {
            zip_fclose(f);
        }
    }
};

// Worst result wins, with the classic engine's order of severity.
class Result {
  public:
    void raise(int code) {
        if (rank(code) > rank(code_)) {
            code_ = code;
        }
    }
    int code() const { return code_; }

  private:
    static int rank(int c) {
        switch (c) {
            case zipUErrNone:
                return 0;
            case zipUErrWarning:
                return 1;
            case zipUErrBadPassword:
                return 2;
            case zipUErrMinor:
                return 3;
            case zipUErrUnsupportedFormat:
                return 4;
            default:
                return 5;
        }
    }
    int code_ = zipUErrNone;
};

int map_open_error(int ze) {
    switch (ze) {
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
            return zipUErrFileNotFound;
        case ZIP_ER_MEMORY:
            return zipUErrMemFailInit;
        case ZIP_ER_READ:
        case ZIP_ER_EOF:
            return zipUErrUnexpectedEOF;
        default:
            return zipUErrMajor;
    }
}

int map_read_error(int ze) {
    switch (ze) {
        case ZIP_ER_MEMORY:
            return zipUErrMemFailUnzipMem;
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            return zipUErrUnsupportedFormat;
        case ZIP_ER_EOF:
            return zipUErrUnexpectedEOF;
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return zipUErrBadPassword;
        default:
            return zipUErrMinor;
    }
}

// The traditional scheme checks a password with one byte only, so about one
// wrong password in 256 passes that check and the entry then decrypts to
// noise: whatever the inflater or the checks after it make of that (an
// inflate error, a wrong length, a premature end, a wrong checksum), for an
// encrypted entry it means a wrong password.
bool wrong_key_symptom(int ze) {
    switch (ze) {
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_CRC:
        case ZIP_ER_COMPRESSED_DATA:
        case ZIP_ER_ZLIB:
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
            return true;
        default:
            return false;
    }
}

// "./a", "a//b" and "a/./b" name the same place as "a" and "a/b"; the
// folder walk takes only plain steps, so the others go before extraction.
std::string without_empty_steps(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        auto slash = name.find('/', start);
        if (slash == std::string::npos) {
            slash = name.size();
        }
        const std::string_view part(name.data() + start, slash - start);
        if (!part.empty() && part != ".") {
            out.append(part);
            out.push_back('/');
        }
        start = slash + 1;
    }
    if (!out.empty() && (name.empty() || name.back() != '/')) {
        out.pop_back();  // a file: no trailing separator
    }
    return out;
}

bool has_separator_trouble(std::string_view name) {
    return name.find('\0') != std::string_view::npos;
}

std::string to_slashes(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool matches(const std::vector<std::string>& patterns, const std::string& name, bool fold) {
    const int flags = fold ? FNM_CASEFOLD : 0;
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        return ::fnmatch(p.c_str(), name.c_str(), flags) == 0;
    });
}

std::string temp_name(const std::string& rel) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".pkr%012llx",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return rel + suffix;
}

bool symlink_entry(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) {
        return false;
    }
    return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000u) == 0120000u;
}

std::uint32_t unix_mode(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX &&
        (attr >> 16) != 0) {
        return (attr >> 16) & 0777u;
    }
    return 0644u;
}

class Extractor {
  public:
    Extractor(zip_t* z, const UnzipOptions& o, const UnzipCallbacks& cb, fio::WriteTree* dest)
        : z_(z), o_(o), cb_(cb), dest_(dest) {}

    // The quietest level silences progress only: errors and entries left
    // out (an unsafe name above all) are always told.
    void say(const std::string& text) {
        const bool problem = text.rfind("error:", 0) == 0 || text.rfind("skipping:", 0) == 0 ||
                             text.rfind("caution:", 0) == 0;
        if ((o_.quiet < 2 || problem) && cb_.print) {
            cb_.print(text);
        }
    }

    // false stops the whole job (cancel).
    bool entry(zip_uint64_t i, const zip_stat_t& st, const std::string& name) {
        const bool directory = !name.empty() && name.back() == '/';
        std::string rel = name;
        if (!o_.recreate_folders) {
            if (directory) {
                return true;
            }
            auto slash = rel.rfind('/');
            if (slash != std::string::npos) {
                rel = rel.substr(slash + 1);
            }
        }
        if (o_.space_to_underscore) {
            std::replace(rel.begin(), rel.end(), ' ', '_');
        }
        if (directory) {
            if (!o_.test) {
                rel.pop_back();
                if (int e = dest_->make_dirs(rel); e != 0) {
                    say("error:  cannot create " + rel + ": " + std::strerror(e) + "\n");
                    result.raise(zipUErrMinor);
                } else if (o_.quiet == 0) {
                    say("   creating: " + name + "\n");
                }
            }
            return true;
        }

        bool replacing = false;
        if (!o_.test && !decide_overwrite(st, rel, replacing)) {
            return true;
        }

        const bool encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        std::string password;
        bool incorrect = false;
        for (int attempt = 0;; ++attempt) {
            if (encrypted) {
                if (attempt == kPasswordTries) {
                    say("skipping: " + name + "  incorrect password\n");
                    result.raise(zipUErrBadPassword);
                    return true;
                }
                const std::string prompt = incorrect ? "password incorrect--reenter: "
                                                     : "Enter password for " + name + ": ";
                if (!cb_.password || cb_.password(password, prompt, name) != 0) {
                    say("skipping: " + name + "  unable to get password\n");
                    result.raise(zipUErrBadPassword);
                    return true;
                }
            }
            const Outcome out =
                copy_entry(i, st, name, rel, replacing, encrypted ? &password : nullptr);
            if (out == Outcome::WrongPassword) {
                incorrect = true;
                continue;
            }
            if (out != Outcome::Done) {
                return true;
            }
            break;
        }
        if (cb_.service && cb_.service(name, st.size) != 0) {
            return false;
        }
        return true;
    }

    Result result;
    bool overwrite_all = false;
    bool overwrite_none = false;

  private:
    enum class Outcome { Done, WrongPassword, Failed };

    // Whether the entry is written; `replacing` tells that something (a
    // file, or a link, which is replaced and never followed) is there.
    bool decide_overwrite(const zip_stat_t& st, const std::string& rel, bool& replacing) {
        fio::Node existing;
        if (int e = dest_->inspect(rel, existing); e != 0) {
            say("error:  cannot create " + rel + ": " + std::strerror(e) + "\n");
            result.raise(zipUErrMinor);
            return false;
        }
        replacing = existing.kind != fio::NodeKind::Missing;
        if (!replacing) {
            return true;
        }
        if (existing.kind == fio::NodeKind::Directory) {
            say("error:  cannot create " + rel + ": a folder of that name exists\n");
            result.raise(zipUErrMinor);
            return false;
        }
        // Entries keep times in two-second steps: compare at that grain.
        if (o_.only_newer && (st.valid & ZIP_STAT_MTIME) && existing.mtime / 2 >= st.mtime / 2) {
            return false;
        }
        if (o_.overwrite_all || overwrite_all) {
            return true;
        }
        if (overwrite_none) {
            return false;
        }
        const int answer = cb_.replace ? cb_.replace(rel) : zipDoNotOverwrite;
        switch (answer) {
            case zipOverwriteThisFile:
                return true;
            case zipOverwriteAllFiles:
                overwrite_all = true;
                return true;
            case zipOverwriteNone:
                overwrite_none = true;
                return false;
            default:
                return false;
        }
    }

    Outcome copy_entry(zip_uint64_t i, const zip_stat_t& st, const std::string& name,
                       const std::string& rel, bool replacing, const std::string* password) {
        File f;
        f.f = password ? zip_fopen_index_encrypted(z_, i, 0, password->c_str())
                       : zip_fopen_index(z_, i, 0);
        if (!f.f) {
            const int ze = zip_error_code_zip(zip_get_error(z_));
            const std::string why = zip_error_strerror(zip_get_error(z_));
            zip_error_clear(z_);
            if (password && (ze == ZIP_ER_NOPASSWD || wrong_key_symptom(ze))) {
                return Outcome::WrongPassword;
            }
            say("error:  " + name + ": " + why + "\n");
            result.raise(map_read_error(ze));
            return Outcome::Failed;
        }

        platform::fs::Fd out;
        std::string tmp;
        if (!o_.test) {
            tmp = replacing ? temp_name(rel) : rel;
            if (int e = dest_->create(tmp, 0600, out); e != 0) {
                say("error:  cannot create " + rel + ": " + std::strerror(e) + "\n");
                result.raise(e == ENOSPC ? zipUErrDiskIsFull : zipUErrMinor);
                return Outcome::Failed;
            }
        }
        auto discard = [&] {
            if (!tmp.empty()) {
                out.reset();
                dest_->remove(tmp);
            }
        };

        std::vector<char>& buf = buffer_;
        std::vector<char>& conv = converted_;
        bool pending_cr = false;
        // Only text is converted: an entry whose first block holds a zero
        // byte is taken as binary and written as it is.
        bool convert = o_.convert_text;
        bool first_block = true;
        for (;;) {
            const zip_int64_t n = zip_fread(f.f, buf.data(), buf.size());
            if (n < 0) {
                const int ze = zip_error_code_zip(zip_file_get_error(f.f));
                discard();
                if (password && wrong_key_symptom(ze)) {
                    return Outcome::WrongPassword;
                }
                say("error:  " + name + ": " + zip_error_strerror(zip_file_get_error(f.f)) + "\n");
                result.raise(ze == ZIP_ER_CRC ? zipUErrMinor : map_read_error(ze));
                return Outcome::Failed;
            }
            if (n == 0) {
                break;
            }
            if (o_.test) {
                continue;
            }
            const char* data = buf.data();
            std::size_t size = static_cast<std::size_t>(n);
            if (first_block) {
                first_block = false;
                convert = convert && std::memchr(data, 0, size) == nullptr;
            }
            if (convert) {
                conv.clear();
                for (std::size_t k = 0; k < size; ++k) {
                    const char c = data[k];
                    if (pending_cr && c != '\n') {
                        conv.push_back('\n');
                    }
                    pending_cr = (c == '\r');
                    if (!pending_cr) {
                        conv.push_back(c);
                    }
                }
                data = conv.data();
                size = conv.size();
            }
            if (int e = platform::fileio::write_all(out.get(), data, size); e != 0) {
                discard();
                say("error:  writing " + rel + ": " + std::strerror(e) + "\n");
                result.raise(e == ENOSPC ? zipUErrDiskIsFull : zipUErrMinor);
                return Outcome::Failed;
            }
        }
        if (o_.test) {
            if (o_.quiet == 0) {
                say("    testing: " + name + "   OK\n");
            }
            return Outcome::Done;
        }
        if (pending_cr) {
            const char nl = '\n';
            platform::fileio::write_all(out.get(), &nl, 1);
        }
        fio::finish_file(out.get(), (st.valid & ZIP_STAT_MTIME) ? st.mtime : std::time(nullptr),
                         unix_mode(z_, i));
        out.reset();
        if (replacing) {
            if (int e = dest_->replace(tmp, rel); e != 0) {
                discard();
                say("error:  cannot create " + rel + ": " + std::strerror(e) + "\n");
                result.raise(zipUErrMinor);
                return Outcome::Failed;
            }
        }
        if (o_.quiet == 0) {
            const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
            say(std::string(stored ? " extracting: " : "  inflating: ") + rel + "\n");
        }
        return Outcome::Done;
    }

    zip_t* z_;
    const UnzipOptions& o_;
    const UnzipCallbacks& cb_;
    fio::WriteTree* dest_;
    std::vector<char> buffer_ = std::vector<char>(kBlock);
    std::vector<char> converted_;
};

int percent_saved(std::uint64_t size, std::uint64_t packed) {
    if (size == 0) {
        return 0;
    }
    const double saved = (static_cast<double>(size) - static_cast<double>(packed)) * 100.0 /
                         static_cast<double>(size);
    return static_cast<int>(saved + (saved >= 0 ? 0.5 : -0.5));
}

}  // namespace

bool entry_name_is_safe(std::string_view raw) {
    if (raw.empty() || has_separator_trouble(raw)) {
        return false;
    }
    const std::string name = to_slashes(raw);
    if (name[0] == '/') {
        return false;
    }
    if (name.size() >= 2 && name[1] == ':') {
        return false;  // a drive prefix
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const std::string_view part(name.data() + start,
                                    (slash == std::string::npos ? name.size() : slash) - start);
        if (part == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

int unzip_archive(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                  const UnzipOptions& o, const UnzipCallbacks& cb, UnzipTotals& totals) {
    totals = {};
    int zerr = 0;
    Archive a;
    a.z = zip_open(o.archive.c_str(), ZIP_RDONLY, &zerr);
    if (!a.z) {
        if (cb.print) {
            zip_error_t e;
            zip_error_init_with_code(&e, zerr);
            cb.print(std::string("error:  cannot read ") + o.archive + ": " +
                     zip_error_strerror(&e) + "\n");
            zip_error_fini(&e);
        }
        return map_open_error(zerr);
    }

    int comment_len = 0;
    const char* comment = zip_get_archive_comment(a.z, &comment_len, ZIP_FL_ENC_GUESS);
    totals.comment_length = static_cast<std::uint16_t>(std::clamp(comment_len, 0, 0xFFFF));
    if (o.show_comment) {
        if (comment && comment_len > 0 && cb.print) {
            cb.print(std::string_view(comment, static_cast<std::size_t>(comment_len)));
        }
        return zipUErrNone;
    }

    fio::WriteTree dest;
    if (!o.list && !o.test) {
        if (int e = dest.open(o.destination); e != 0) {
            if (cb.print) {
                cb.print("error:  cannot open " + o.destination + ": " + std::strerror(e) + "\n");
            }
            return zipUErrInvalidCommandLine;
        }
    }

    Extractor ex(a.z, o, cb, &dest);
    const zip_int64_t count = zip_get_num_entries(a.z, 0);
    bool any_matched = false;
    for (zip_int64_t k = 0; k < count; ++k) {
        const auto i = static_cast<zip_uint64_t>(k);
        zip_stat_t st;
        if (zip_stat_index(a.z, i, ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            ex.result.raise(zipUErrMinor);
            continue;
        }
        // Names from a Unix system are its file names' bytes, whatever
        // their encoding: taken as they are, so they come back unchanged.
        // Names from elsewhere are read in their declared encoding.
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        const char* stored = st.name;
        if (zip_file_get_external_attributes(a.z, i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            if (const char* bytes = zip_get_name(a.z, i, ZIP_FL_ENC_RAW)) {
                stored = bytes;
            }
        }
        const std::string raw(stored);
        const std::string name = to_slashes(raw);
        if (!include.empty() && !matches(include, name, o.case_insensitive)) {
            continue;
        }
        if (matches(exclude, name, o.case_insensitive)) {
            continue;
        }
        any_matched = true;
        totals.members += 1;
        totals.uncompressed += st.size;
        totals.compressed += st.comp_size;

        if (o.list) {
            if (cb.listing) {
                ListEntry e;
                e.name = name;
                e.size = st.size;
                e.compressed_size = st.comp_size;
                e.ratio = percent_saved(st.size, st.comp_size);
                std::tm tm{};
                const std::time_t t = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
                localtime_r(&t, &tm);
                e.year = tm.tm_year + 1900;
                e.month = tm.tm_mon + 1;
                e.day = tm.tm_mday;
                e.hour = tm.tm_hour;
                e.minute = tm.tm_min;
                e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
                e.encryption_mark =
                    ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                        ? 64
                        : 0;
                cb.listing(e);
            }
            continue;
        }
        if (!entry_name_is_safe(raw)) {
            ex.say("skipping: " + name + "  unsafe name: it would land outside the destination\n");
            ex.result.raise(zipUErrWarning);
            continue;
        }
        if (symlink_entry(a.z, i)) {
            ex.say("skipping: " + name + "  symbolic links are not extracted\n");
            ex.result.raise(zipUErrWarning);
            continue;
        }
        const std::string plain = without_empty_steps(name);
        if (plain.empty()) {
            continue;  // the destination itself
        }
        if (!ex.entry(i, st, plain)) {
            return zipUErrUserCancel;
        }
    }
    totals.factor = percent_saved(totals.uncompressed, totals.compressed);
    if (!any_matched && (!include.empty() || count > 0)) {
        if (!include.empty()) {
            ex.say("caution: filename not matched\n");
            return zipUErrNoMatchingFiles;
        }
    }
    return ex.result.code();
}

}  // namespace quill::packrill::engine
