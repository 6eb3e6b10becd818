#include "ftpclient/download_target.h"

#include <cerrno>
#include <random>

namespace quill::ftpclient {

namespace lf = platform::localfile;
using namespace quill::net;

namespace {

constexpr int kTemporaryTries = 100;

ErrorCode open_error(int e, bool creating) {
    if (e == ENOENT && !creating) {
        return qnErrorFileNotFound;
    }
    if (creating) {
        return qnErrorFileNotCreated;
    }
    return qnErrorAccessDenied;
}

std::string hidden_name_beside(const std::string& target, std::uint64_t salt) {
    const std::size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + base + ".part-" + std::to_string(salt % 1000000000);
}

}  // namespace

std::string partial_name(const std::string& target) {
    return target + ".part";
}

ErrorCode DownloadTarget::open(const Request& r) {
    target_ = r.target;
    written_ = 0;
    fresh_ = false;
    deferred_ = false;
    create_error_ = 0;
    offset_ = 0;
    lf::Info target_info;
    (void)lf::info(r.target, target_info);
    // A device or pipe (/dev/null, a FIFO) is written as it is.
    const bool special =
        target_info.exists && !target_info.link && !target_info.regular && !target_info.directory;
    if (target_info.directory) {
        return qnErrorFileNotCreated;
    }
    if (special) {
        kind_ = Kind::InPlace;
        path_ = r.target;
        const int e = file_.open(path_, lf::OpenMode::Truncate);
        return e == 0 ? 0 : open_error(e, true);
    }
    // Every other file is opened with the first byte (made, cut to nothing,
    // cut at the offset or added to): a download that fetches none, refused,
    // failed or cancelled before its data, leaves the disk as it was, a
    // NAME.part from before included.
    deferred_ = true;
    // The partial data is as private as the file it will become (and stays
    // writable for a later download that continues it).
    create_mode_ =
        target_info.exists && target_info.regular ? (target_info.mode & 0777u) | 0200u : 0666u;
    if (r.append) {
        kind_ = Kind::InPlace;
        path_ = r.target;
        deferred_mode_ = lf::OpenMode::Append;
        create_mode_ = 0666u;
        return 0;
    }
    const std::string part = partial_name(r.target);
    if (r.keep_partial && r.offset == 0) {
        kind_ = Kind::Partial;
        path_ = part;
        fresh_ = true;
        deferred_mode_ = lf::OpenMode::Truncate;
        return 0;
    }
    if (r.offset != 0) {
        // Continue the partial data when it is kept and there is some, else
        // the target; what is continued must be there.
        lf::Info part_info;
        const bool from_part = r.keep_partial && lf::info(part, part_info) == 0 && part_info.exists;
        kind_ = from_part ? Kind::Partial : Kind::InPlace;
        path_ = from_part ? part : r.target;
        deferred_mode_ = lf::OpenMode::Update;
        offset_ = r.offset;
        if (!from_part && !target_info.exists) {
            deferred_ = false;
            return qnErrorFileNotFound;
        }
        return 0;
    }
    kind_ = Kind::Temporary;
    fresh_ = true;
    deferred_mode_ = lf::OpenMode::CreateNew;
    return 0;
}

ErrorCode DownloadTarget::create() {
    if (!deferred_) {
        return create_error_;
    }
    deferred_ = false;
    if (kind_ != Kind::Temporary) {
        const int e = file_.open(path_, deferred_mode_, offset_, create_mode_);
        create_error_ = e == 0 ? 0 : open_error(e, deferred_mode_ != lf::OpenMode::Update);
        return create_error_;
    }
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    create_error_ = qnErrorFileNotCreated;
    for (int i = 0; i < kTemporaryTries; ++i) {
        path_ = hidden_name_beside(target_, rng());
        const int e = file_.open(path_, lf::OpenMode::CreateNew, 0, create_mode_);
        if (e != EEXIST) {
            create_error_ = e == 0 ? 0 : open_error(e, true);
            break;
        }
    }
    return create_error_;
}

ErrorCode DownloadTarget::write(const void* data, std::size_t n) {
    if (const ErrorCode e = create(); e != 0) {
        return e;
    }
    if (file_.write(data, n) != 0) {
        return qnErrorFileWriteFailed;
    }
    written_ += n;
    return 0;
}

ErrorCode DownloadTarget::install() {
    lf::Info t;
    if (lf::info(target_, t) != 0) {
        return qnErrorFileNotCreated;
    }
    if (t.exists && (t.link || t.links > 1)) {
        // Renaming over the name would cut it loose from the file the link
        // or the other names share: write the content into that file.
        if (lf::copy_into(path_, target_) != 0) {
            return qnErrorFileWriteFailed;
        }
        (void)lf::remove_path(path_);
        return 0;
    }
    if (t.exists && t.regular) {
        (void)lf::set_mode(path_, t.mode);
    }
    return lf::rename_path(path_, target_) == 0 ? 0 : qnErrorFileNotCreated;
}

ErrorCode DownloadTarget::finish(bool completed) {
    // A download that completed empty still lands its (empty) file; one
    // that failed before its first byte has made nothing.
    if (!completed && deferred_) {
        return 0;
    }
    if (const ErrorCode e = create(); e != 0) {
        return completed ? e : 0;
    }
    const bool flushed = file_.close() == 0;
    if (kind_ == Kind::InPlace) {
        return completed && !flushed ? qnErrorFileWriteFailed : 0;
    }
    if (completed && flushed) {
        const ErrorCode e = install();
        if (e != 0 && kind_ == Kind::Temporary) {
            (void)lf::remove_path(path_);
        }
        return e;
    }
    // A partial download is kept for a later one to continue, unless it
    // never held a byte.
    if (kind_ == Kind::Temporary || (fresh_ && written_ == 0)) {
        (void)lf::remove_path(path_);
    }
    return completed ? qnErrorFileWriteFailed : 0;
}

}  // namespace quill::ftpclient
