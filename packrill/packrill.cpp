#include "packrill/packrill.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "packrill/engine/engine.h"
#include "packrill/job_queue.h"
#include "packrill/paths.h"

namespace quill::packrill {
namespace {

using detail::clean_message;
using detail::to_caller_name;
using detail::to_disk_path;
using detail::trim_blanks;

constexpr double kUnixEpochAsDate = 25569.0;  // 1970-01-01 in days since 1899-12-30

std::int32_t clamp32(std::uint64_t v) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(
        v, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

// Anything a caller's member throws is ignored: the job goes on.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

struct ZipState {
    bool busy = false;
    bool cancel = false;
    std::string comment;
    std::string password;
    std::shared_ptr<iZipCallBack> callback;
};

struct UnzipState {
    bool busy = false;
    bool cancel = false;
    bool capture = false;
    bool suppress = false;
    bool ask_always = false;
    // These two keep their values from one job to the next.
    std::string last_asked;
    std::string last_wrong;
    std::string captured;
    std::string given_password;
    std::string current_password;
    std::shared_ptr<iZipCallBack> callback;
};

// All cZipFile objects of a thread share one state, as they share its queue.
thread_local ZipState zip_state;
thread_local UnzipState unzip_state;

tDate date_from_parts(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    // Dates count local days; timegm keeps the wall-clock value as it is.
    return kUnixEpochAsDate + static_cast<double>(timegm(&tm)) / 86400.0;
}

// Start of the local day named by a date, as the engine's date option has
// only day precision.
std::time_t day_start(tDate date) {
    const auto wall = static_cast<std::time_t>(std::floor(date - kUnixEpochAsDate) * 86400.0);
    std::tm tm{};
    gmtime_r(&wall, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void run_zip(const tZipInfo& info, const std::shared_ptr<iZipCallBack>& cb) {
    ZipState& z = zip_state;
    if (z.busy) {
        // Its family is busy (a nested event loop ran this tick): the job
        // still ends with a result.
        guarded([&] { cb->ZipComplete(zipErrInternal); });
        return;
    }
    z.busy = true;
    z.cancel = false;
    z.callback = cb;
    z.comment = trim_blanks(info.Comment);
    z.password = trim_blanks(info.Password);

    engine::ZipOptions o;
    o.verbose = info.MessageLevel == zipMsgMaximum;
    o.quiet = info.MessageLevel != zipMsgMaximum && info.MessageLevel != zipMsgMiddle;
    o.set_comment = !z.comment.empty();
    o.encrypt = !z.password.empty();
    const std::string base = info.BasePath;  // already absolute, or empty
    o.root = base;
    const std::int32_t a = info.Attributes;
    o.crlf_to_lf = a & zipCRLFtoLF;
    o.lf_to_crlf = a & zipLFtoCRLF;
    o.dos_names = a & zipForceDOSFileNames;
    o.delete_entries = a & zipDeleteFileSpecs;
    o.include_hidden = !(a & zipIgnoreSystemAndHidden);
    o.update = a & zipOnlyIfNewer;
    o.latest_time = a & zipLatestTime;
    o.recurse = a & zipRecurse;
    o.repair = (a & zipForceRepair) ? 2 : (a & zipRepair) ? 1 : 0;
    o.directory_entries = a & zipIncludeDirectoryEntries;
    if (info.DateMark != 0) {
        o.use_date = true;
        o.date = day_start(info.DateMark);
        o.before_date = a & zipIncludeEarlierDates;
    }
    o.junk_paths = base.empty() && !o.delete_entries;
    o.level = (info.Compression >= 1 && info.Compression <= 9) ? info.Compression : 0;

    std::vector<std::string> names;
    names.reserve(info.FileSpecs.size());
    for (const auto& spec : info.FileSpecs) {
        names.push_back(o.delete_entries ? to_disk_path(spec) : spec);
    }

    engine::ZipCallbacks e;
    e.print = [&](std::string_view text) {
        std::string msg;
        if (clean_message(text, msg) && z.callback) {
            guarded([&] { z.callback->ZipMessage(msg); });
        }
    };
    e.service = [&](std::string_view name, std::uint64_t) -> int {
        if (z.cancel) {
            return 1;
        }
        bool cancel = false;
        const std::string caller = to_caller_name(name);
        guarded([&] { z.callback->ZippedFile(caller, cancel); });
        if (cancel) {
            z.cancel = true;
        }
        return cancel ? 1 : 0;
    };
    e.comment = [&](std::string& out) -> int {
        if (!z.cancel && !z.comment.empty()) {
            out = z.comment;
            return 0;
        }
        out.clear();
        z.cancel = true;
        return 1;
    };
    e.password = [&](std::string& out) -> int {
        if (!z.cancel && !z.password.empty()) {
            out = z.password;
            return 0;
        }
        out.clear();
        z.cancel = true;
        return 1;
    };

    const int code = engine::zip_archive(o, info.FileName, names, e);

    z.callback.reset();
    std::fill(z.password.begin(), z.password.end(), '\0');
    z.comment.clear();
    z.password.clear();
    z.busy = false;
    guarded([&] { cb->ZipComplete(code); });
}

engine::UnzipCallbacks unzip_callbacks(UnzipState& u) {
    engine::UnzipCallbacks e;
    e.print = [&u](std::string_view text) {
        if (u.capture) {
            u.captured.assign(text.begin(), text.end());
            u.capture = false;
            u.suppress = true;
            return;
        }
        if (u.suppress) {
            return;
        }
        std::string msg;
        if (clean_message(text, msg) && u.callback) {
            guarded([&] { u.callback->UnzipMessage(msg); });
        }
    };
    e.replace = [&u](std::string_view name) -> int {
        std::int32_t answer = zipDoNotOverwrite;
        const std::string caller = to_caller_name(name);
        if (u.callback) {
            guarded([&] { u.callback->OverwriteRequest(caller, answer); });
        }
        return (answer < zipDoNotOverwrite || answer > zipOverwriteNone) ? zipDoNotOverwrite
                                                                         : answer;
    };
    e.password = [&u](std::string& out, std::string_view prompt, std::string_view entry) -> int {
        if (u.cancel) {
            out.clear();
            return 1;
        }
        const bool incorrect = prompt.find("incorrect") != std::string_view::npos;
        if (!u.given_password.empty() && !u.ask_always && !incorrect) {
            out = u.given_password;
            return 0;
        }
        const std::string name = to_caller_name(entry);
        // The names asked for outlive the job, the passwords do not: with no
        // current password there is nothing to hand on without asking (a
        // second job on the same archive would otherwise never ask at all).
        if (name == u.last_asked && (name == u.last_wrong || !incorrect) &&
            !u.current_password.empty()) {
            out = u.current_password;
            return 0;
        }
        u.last_asked = name;
        if (incorrect) {
            u.last_wrong = name;
        }
        bool apply_to_all = false;
        bool cancel = false;
        if (u.callback) {
            guarded([&] {
                u.callback->PasswordRequest(name, u.current_password, incorrect, apply_to_all,
                                            cancel);
            });
        } else {
            cancel = true;
        }
        if (cancel) {
            u.cancel = true;
            return 1;
        }
        if (apply_to_all) {
            u.given_password = u.current_password;
        }
        out = u.current_password;
        return 0;
    };
    e.listing = [&u](const engine::ListEntry& entry) {
        const std::string name = to_caller_name(entry.name);
        if (!name.empty() && name.back() == '\\') {
            return;
        }
        const tDate when =
            date_from_parts(entry.year, entry.month, entry.day, entry.hour, entry.minute);
        if (u.callback) {
            guarded([&] {
                u.callback->ReadFile64(name, entry.size, entry.compressed_size, entry.ratio, when,
                                       entry.crc, (entry.encryption_mark & 64) != 0);
            });
        }
    };
    e.service = [&u](std::string_view name, std::uint64_t) -> int {
        if (u.cancel) {
            return 1;
        }
        bool cancel = false;
        const std::string caller = to_caller_name(name);
        if (u.callback) {
            guarded([&] { u.callback->UnzippedFile(caller, cancel); });
        }
        if (cancel) {
            u.cancel = true;
            return 1;
        }
        return 0;
    };
    return e;
}

std::vector<std::string> name_list(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    out.reserve(in.size());
    for (const auto& s : in) {
        out.push_back(to_disk_path(s));
    }
    return out;
}

void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

void run_unzip(const tUnzipInfo& info, const std::shared_ptr<iZipCallBack>& cb) {
    UnzipState& u = unzip_state;
    if (u.busy) {
        guarded([&] { cb->UnzipComplete(zipUErrMajor); });
        return;
    }
    u.busy = true;
    u.cancel = false;
    u.callback = cb;
    const auto include = name_list(info.Include);
    const auto exclude = name_list(info.Exclude);
    u.given_password = trim_blanks(info.Password);
    u.current_password = u.given_password;
    u.ask_always = info.Attributes & zipCallbackForPassword;

    engine::UnzipOptions o;
    o.quiet = (info.MessageLevel >= 0 && info.MessageLevel <= 2) ? info.MessageLevel : 2;
    o.archive = info.FileName;  // made absolute when queued
    o.destination = info.ExtractToPath;
    const std::int32_t a = info.Attributes;
    o.only_newer = a & zipExtractOnlyNewer;
    o.space_to_underscore = a & zipSpaceToUnderscore;
    o.test = a & zipJustTesting;
    o.recreate_folders = !(a & zipDisregardFolderNames);
    o.convert_text = a & zipCRtoCRLF;
    o.case_insensitive = !(a & zipCaseSensitive);
    o.overwrite_all = info.OverwriteAll;

    engine::UnzipTotals totals;
    const int code = engine::unzip_archive(include, exclude, o, unzip_callbacks(u), totals);

    u.callback.reset();
    wipe(u.given_password);
    wipe(u.current_password);
    u.busy = false;
    guarded([&] { cb->UnzipComplete(code); });
}

void run_list(const std::string& file, const std::shared_ptr<iZipCallBack>& cb) {
    UnzipState& u = unzip_state;
    if (u.busy) {
        guarded([&] { cb->ReadComplete64(zipUErrMajor, false, 0, 0, 0, 0); });
        return;
    }
    u.cancel = false;
    u.busy = true;
    u.callback = cb;
    engine::UnzipOptions o;
    o.archive = file;
    o.quiet = 1;
    o.list = true;
    engine::UnzipTotals totals;
    const int code = engine::unzip_archive({}, {}, o, unzip_callbacks(u), totals);
    u.callback.reset();
    u.busy = false;
    u.cancel = false;
    guarded([&] {
        cb->ReadComplete64(code, totals.comment_length > 0, totals.compressed, totals.uncompressed,
                           totals.members, totals.factor);
    });
}

}  // namespace

tDate date_from_unix(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return kUnixEpochAsDate + static_cast<double>(timegm(&tm)) / 86400.0;
}

std::int64_t unix_from_date(tDate date) {
    const auto wall = static_cast<std::time_t>(std::llround((date - kUnixEpochAsDate) * 86400.0));
    std::tm tm{};
    gmtime_r(&wall, &tm);
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

void iZipCallBack::ReadComplete64(std::int32_t ErrorCode, bool HasComment,
                                  std::uint64_t CompressedSize, std::uint64_t TotalSize,
                                  std::uint64_t NumMembers, std::int32_t CompressionFactor) {
    ReadComplete(ErrorCode, HasComment, clamp32(CompressedSize), clamp32(TotalSize),
                 clamp32(NumMembers), CompressionFactor);
}

void iZipCallBack::ReadFile64(const std::string& FileName, std::uint64_t Size,
                              std::uint64_t CompressedSize, std::int32_t CompressionFactor,
                              tDate FileDate, std::uint32_t CRC, bool Encrypted) {
    ReadFile(FileName, clamp32(Size), clamp32(CompressedSize), CompressionFactor, FileDate,
             static_cast<std::int32_t>(CRC), Encrypted);
}

bool cZipFile::ZipFiles(const tZipInfo& ZipInfo, std::shared_ptr<iZipCallBack> ForMe) {
    if (!ForMe || zip_state.busy) {
        return false;
    }
    const std::string base = trim_blanks(ZipInfo.BasePath);
    std::string base_abs;
    if (!base.empty() && !detail::existing_folder(base, base_abs)) {
        return false;
    }
    std::string archive;
    if (!detail::archive_name(ZipInfo.FileName, archive)) {
        return false;
    }
    tZipInfo copy = ZipInfo;
    copy.FileName = archive;
    copy.BasePath = base_abs;
    auto abandon = [cb = ForMe] { guarded([&] { cb->ZipComplete(zipErrInternal); }); };
    if (!detail::queue_job([copy = std::move(copy), cb = ForMe] { run_zip(copy, cb); }, abandon)) {
        abandon();
        return false;
    }
    return true;
}

bool cZipFile::UnzipFiles(const tUnzipInfo& UnzipInfo, std::shared_ptr<iZipCallBack> ForMe) {
    if (!ForMe || unzip_state.busy) {
        return false;
    }
    std::string archive;
    std::string dest;
    if (!detail::existing_file(UnzipInfo.FileName, archive) ||
        !detail::folder_with_creation(UnzipInfo.ExtractToPath, dest)) {
        return false;
    }
    tUnzipInfo copy = UnzipInfo;
    copy.FileName = archive;
    copy.ExtractToPath = dest;
    auto abandon = [cb = ForMe] { guarded([&] { cb->UnzipComplete(zipUErrMajor); }); };
    if (!detail::queue_job([copy = std::move(copy), cb = ForMe] { run_unzip(copy, cb); },
                           abandon)) {
        abandon();
        return false;
    }
    return true;
}

bool cZipFile::ReadZipFile(const std::string& FileName, std::shared_ptr<iZipCallBack> ForMe) {
    std::string archive;
    if (!ForMe || unzip_state.busy || !detail::existing_file(FileName, archive)) {
        return false;
    }
    auto abandon = [cb = ForMe] {
        guarded([&] { cb->ReadComplete64(zipUErrMajor, false, 0, 0, 0, 0); });
    };
    if (!detail::queue_job([archive, cb = ForMe] { run_list(archive, cb); }, abandon)) {
        abandon();
        return false;
    }
    return true;
}

bool cZipFile::GetComment(const std::string& FileName, std::string& Comment) {
    UnzipState& u = unzip_state;
    std::string archive;
    if (u.busy || !detail::existing_file(FileName, archive)) {
        return false;
    }
    u.busy = true;
    u.capture = true;
    u.suppress = false;
    u.captured.clear();
    u.cancel = false;
    engine::UnzipOptions o;
    o.archive = archive;
    o.quiet = 1;
    o.show_comment = true;
    engine::UnzipTotals totals;
    const int code = engine::unzip_archive({}, {}, o, unzip_callbacks(u), totals);
    u.capture = false;
    u.suppress = false;
    u.busy = false;
    Comment = std::move(u.captured);
    u.captured.clear();
    return code == zipUErrNone;
}

bool set_thread_dispatcher(net::Dispatcher* dispatcher) {
    return detail::set_dispatcher(dispatcher);
}

}  // namespace quill::packrill
