// FtpClient's file, listing, buffer and background task methods.
#include <algorithm>
#include <chrono>
#include <limits>

#include "ftpclient/control/ftp_client_impl.h"
#include "ftpclient/filetypes.h"
#include "ftpclient/tasks.h"
#include "ftpclient/url.h"
#include "netfoundation/errors.h"

namespace quill {

using ftpclient::ClientSession;

namespace {

constexpr std::size_t kRawLineLimit = 1024;

std::int32_t cap32(std::uint64_t n) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(n, 0x7FFFFFFF));
}

std::string entry_date(const ftpclient::DirectoryEntry& e) {
    if (e.date.year != 0) {
        return format_date(e.date);
    }
    // No year in the listing: the current time stands in.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    net::CalendarTime t;
    t.year = static_cast<std::uint16_t>(utc.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(utc.tm_mon + 1);
    t.day = static_cast<std::uint16_t>(utc.tm_mday);
    t.hour = static_cast<std::uint16_t>(utc.tm_hour);
    t.minute = static_cast<std::uint16_t>(utc.tm_min);
    t.second = static_cast<std::uint16_t>(utc.tm_sec);
    return format_date(t);
}

}  // namespace

namespace {

// Runs op on a connected session, connecting for a remote-file address on
// an unconnected control first (and closing again when close_after). The
// connect for an address runs in the call; the operation as the mode says,
// unless it must fill out-arguments (in_call).
template <typename Op>
std::int32_t with_session(FtpClient& c, FtpClient::Impl& m, std::string remote, bool close_after,
                          bool in_call, std::int32_t* Error, Op op) {
    bool here = false;
    if (!m.connected() && ftpclient::looks_like_url(remote)) {
        if (m.apply_url(remote) != 0) {
            return m.fail(net::qnErrorInvalidAddress, Error);
        }
        const std::string dir = m.props.remote_path;
        remote = m.props.remote_file;
        std::int32_t err = 0;
        m.props.remote_path.clear();  // Connect changes to the address's folder
        const bool throw_saved = m.props.throw_error;
        const bool blocking_saved = m.props.blocking;
        m.props.throw_error = false;
        m.props.blocking = true;
        c.Connect(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, &err);
        m.props.throw_error = throw_saved;
        m.props.blocking = blocking_saved;
        m.props.remote_path = dir;
        if (err != 0) {
            if (Error != nullptr) {
                *Error = err;
            }
            return throw_saved ? kAutomationErrorBase + err : 0;
        }
        if (!dir.empty() && m.session->change_directory(dir) < 0) {
            const std::uint32_t e = engine_failure();
            m.close_session();
            return m.fail(e, Error);
        }
        here = true;
    }
    FtpClient::Impl* self = &m;
    WorkFinish finish;
    if (here && close_after) {
        finish = [self](bool) { self->close_session(); };
    }
    const bool blocking_saved = m.props.blocking;
    if (in_call) {
        m.props.blocking = true;
    }
    const std::int32_t rc = m.run(
        Error, Completion::Reply,
        [op, remote](ClientSession& s) -> std::uint32_t {
            return op(s, remote) < 0 ? engine_failure() : 0;
        },
        std::move(finish));
    m.props.blocking = blocking_saved;
    return rc;
}

// A session operation whose engine result (< 0 fails) is all it gives; op
// holds copies of its arguments, as it may run after the call returned.
template <typename Op>
std::int32_t in_background(FtpClient::Impl& m, std::int32_t* Error, Op op) {
    return m.run(Error, Completion::Reply, [op = std::move(op)](ClientSession& s) -> std::uint32_t {
        return op(s) < 0 ? engine_failure() : 0;
    });
}

template <typename Op>
std::int32_t on_session(FtpClient::Impl& m, std::int32_t* Error, Op op) {
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, Error);
    }
    const long rc = op(*s);
    return rc < 0 ? m.fail(engine_failure(), Error) : m.succeed(Error);
}

std::uint32_t transfer_flags(const FtpClient::Impl& m, std::optional<std::int32_t> options) {
    auto flags = static_cast<std::uint32_t>(options.value_or(0));
    if (m.props.keep_partial) {
        flags |= ftpTransferKeepPartial;
    }
    return flags;
}

}  // namespace

std::int32_t FtpClient::AddFileType(const std::string& FileExtension,
                                    std::optional<std::int32_t> FileType, std::int32_t* Error) {
    const std::int32_t type = FileType.value_or(ftpFileTypeAscii);
    if (FileExtension.empty() || type < 1 || type > 3) {
        return impl_->fail(net::qnErrorInvalidParameter, Error);
    }
    if (ftpclient::add_file_type(FileExtension, type) == 0) {
        return impl_->fail(engine_failure(), Error);
    }
    return impl_->succeed(Error);
}

std::int32_t FtpClient::ChangeDirectory(std::optional<std::string> RemotePath,
                                        std::int32_t* Error) {
    const std::string path = RemotePath.value_or("");
    return in_background(*impl_, Error,
                         [path](ClientSession& s) { return s.change_directory(path); });
}

std::int32_t FtpClient::GetDirectory(std::string* RemotePath, std::int32_t* Error) {
    return on_session(*impl_, Error, [&](ClientSession& s) {
        std::string out;
        const int rc = s.current_directory(out);
        if (rc >= 0 && RemotePath != nullptr) {
            *RemotePath = out;
        }
        return rc;
    });
}

std::int32_t FtpClient::MakeDirectory(const std::string& RemotePath, std::int32_t* Error) {
    return in_background(*impl_, Error,
                         [path = RemotePath](ClientSession& s) { return s.make_directory(path); });
}

std::int32_t FtpClient::RemoveDirectory(const std::string& RemotePath, std::int32_t* Error) {
    return in_background(*impl_, Error, [path = RemotePath](ClientSession& s) {
        return s.remove_directory(path);
    });
}

std::int32_t FtpClient::DeleteFile(const std::string& RemoteFile, std::int32_t* Error) {
    return in_background(*impl_, Error,
                         [name = RemoteFile](ClientSession& s) { return s.delete_file(name); });
}

std::int32_t FtpClient::RenameFile(const std::string& OldName, const std::string& NewName,
                                   std::int32_t* Error) {
    return in_background(*impl_, Error, [from = OldName, to = NewName](ClientSession& s) {
        return s.rename_file(from, to);
    });
}

std::int32_t FtpClient::GetFileSize(const std::string& FileName, std::int32_t* FileSize,
                                    std::int32_t* Error) {
    return on_session(*impl_, Error, [&](ClientSession& s) {
        std::uint64_t size = 0;
        const int rc = s.file_size(FileName, size);
        if (rc >= 0 && FileSize != nullptr) {
            *FileSize = size > 0x7FFFFFFE ? 2147483647 : static_cast<std::int32_t>(size);
        }
        return rc;
    });
}

std::int32_t FtpClient::GetFileTime(const std::string& FileName, std::string* FileDate,
                                    std::int32_t* Error) {
    const bool local = impl_->props.localize;
    return on_session(*impl_, Error, [&](ClientSession& s) {
        net::CalendarTime t;
        const int rc = s.file_time(FileName, t, local);
        if (rc >= 0 && FileDate != nullptr) {
            *FileDate = format_date(t);
        }
        return rc;
    });
}

std::int32_t FtpClient::SetFileTime(const std::string& FileName, const std::string& FileDate,
                                    std::int32_t* Error) {
    net::CalendarTime t;
    if (!parse_date(FileDate, t)) {
        return impl_->fail(net::qnErrorInvalidParameter, Error);
    }
    if (impl_->props.localize) {
        // Local to UTC: the zone offset is positive west of UTC.
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second + impl_->props.time_zone;
        const std::time_t when = timegm(&tm);
        std::tm utc{};
        gmtime_r(&when, &utc);
        t.year = static_cast<std::uint16_t>(utc.tm_year + 1900);
        t.month = static_cast<std::uint16_t>(utc.tm_mon + 1);
        t.day = static_cast<std::uint16_t>(utc.tm_mday);
        t.hour = static_cast<std::uint16_t>(utc.tm_hour);
        t.minute = static_cast<std::uint16_t>(utc.tm_min);
        t.second = static_cast<std::uint16_t>(utc.tm_sec);
    }
    return in_background(*impl_, Error,
                         [t, name = FileName](ClientSession& s) { return s.set_file_time(t, name); });
}

std::int32_t FtpClient::GetFilePermissions(const std::string& FileName, std::int32_t* FilePerms,
                                           std::int32_t* Error) {
    return on_session(*impl_, Error, [&](ClientSession& s) {
        std::uint32_t perms = 0;
        const int rc = s.file_permissions(FileName, perms);
        if (rc >= 0 && FilePerms != nullptr) {
            *FilePerms = static_cast<std::int32_t>(perms);
        }
        return rc;
    });
}

std::int32_t FtpClient::SetFilePermissions(const std::string& FileName, std::int32_t FilePerms,
                                           std::int32_t* Error) {
    return in_background(*impl_, Error, [name = FileName, FilePerms](ClientSession& s) {
        return s.set_file_permissions(name, static_cast<std::uint32_t>(FilePerms));
    });
}

std::int32_t FtpClient::GetFileStatus(const std::string& FileName, std::int32_t* FileSize,
                                      std::string* FileDate, std::string* FileOwner,
                                      std::string* FileGroup, std::int32_t* FilePerms,
                                      bool* IsDirectory, std::int32_t* Error) {
    return on_session(*impl_, Error, [&](ClientSession& s) {
        ftpclient::DirectoryEntry e;
        // The engine answers 0 for a name it could not find; that is a
        // failure here, not an entry of zeros.
        const int rc = s.file_status(FileName, e);
        if (rc != 1) {
            if (net::error_code(net::last_error()) == 0) {
                net::set_last_error(net::qnErrorFileNotFound);
            }
            return -1;
        }
        {
            if (FileSize != nullptr)
                *FileSize = cap32(e.size);
            if (FileDate != nullptr)
                *FileDate = entry_date(e);
            if (FileOwner != nullptr)
                *FileOwner = e.owner;
            if (FileGroup != nullptr)
                *FileGroup = e.group;
            if (FilePerms != nullptr)
                *FilePerms = static_cast<std::int32_t>(e.permissions);
            if (IsDirectory != nullptr)
                *IsDirectory = e.directory;
        }
        return rc;
    });
}

std::int32_t FtpClient::GetFile(const std::string& LocalFile, const std::string& RemoteFile,
                                std::optional<std::int32_t> Options,
                                std::optional<std::int64_t> Offset, std::int32_t* Error) {
    if (LocalFile.empty() || RemoteFile.empty()) {
        return impl_->fail(net::qnErrorInvalidFileName, Error);
    }
    const std::uint32_t flags = transfer_flags(*impl_, Options);
    const auto offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, Offset.value_or(0)));
    return with_session(*this, *impl_, RemoteFile, true, false, Error,
                        [local = LocalFile, flags, offset](ClientSession& s,
                                                           const std::string& remote) {
                            return s.get_file(local, remote, flags, offset);
                        });
}

std::int32_t FtpClient::PutFile(const std::string& LocalFile, const std::string& RemoteFile,
                                std::optional<std::int32_t> Options,
                                std::optional<std::int64_t> Offset, std::int32_t* Error) {
    if (LocalFile.empty() || RemoteFile.empty()) {
        return impl_->fail(net::qnErrorInvalidFileName, Error);
    }
    const auto flags = static_cast<std::uint32_t>(Options.value_or(0));
    const auto offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, Offset.value_or(0)));
    return with_session(*this, *impl_, RemoteFile, true, false, Error,
                        [local = LocalFile, flags, offset](ClientSession& s,
                                                           const std::string& remote) {
                            return s.put_file(local, remote, flags, offset);
                        });
}

std::int32_t FtpClient::GetData(const std::string& RemoteFile, std::vector<std::uint8_t>& Buffer,
                                std::int32_t* Length, std::optional<std::int32_t> Reserved,
                                std::int32_t* Error) {
    (void)Reserved;
    return with_session(*this, *impl_, RemoteFile, true, true, Error,
                        [&](ClientSession& s, const std::string& remote) {
                            std::vector<std::uint8_t> out;
                            const int rc = s.get_data(remote, out);
                            if (rc >= 0) {
                                Buffer = std::move(out);
                                if (Length != nullptr) {
                                    *Length = cap32(Buffer.size());
                                }
                            }
                            return rc;
                        });
}

std::int32_t FtpClient::PutData(const std::string& RemoteFile,
                                const std::vector<std::uint8_t>& Buffer,
                                std::optional<std::int32_t> Length,
                                std::optional<std::int32_t> Reserved, std::int32_t* Error) {
    (void)Reserved;
    std::size_t n = Buffer.size();
    if (Length) {
        if (*Length <= 0) {
            return impl_->fail(net::qnErrorInvalidParameter, Error);
        }
        n = std::min(n, static_cast<std::size_t>(*Length));
    }
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(Buffer.begin(),
                                                                   Buffer.begin() + n);
    return with_session(*this, *impl_, RemoteFile, true, false, Error,
                        [bytes](ClientSession& s, const std::string& remote) {
                            return s.put_data(remote, bytes->data(), bytes->size());
                        });
}

std::int32_t FtpClient::OpenFile(const std::string& RemoteFile,
                                 std::optional<std::int32_t> FileMode,
                                 std::optional<std::int64_t> Offset, std::int32_t* Error) {
    const std::int32_t mode = FileMode.value_or(ftpFileRead);
    if (mode < ftpFileRead || mode > ftpFileUnique) {
        return impl_->fail(net::qnErrorInvalidParameter, Error);
    }
    const auto offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, Offset.value_or(0)));
    std::int32_t err = 0;
    const std::int32_t rc = with_session(
        *this, *impl_, RemoteFile, false, true, &err,
        [&](ClientSession& s, const std::string& remote) {
            return s.open_file(remote, static_cast<ftpclient::DataMode>(mode), offset);
        });
    if (Error != nullptr) {
        *Error = err;
    }
    if (err == 0) {
        impl_->arm_notification(mode != ftpFileRead);
    }
    return rc;
}

std::int32_t FtpClient::CreateFile(const std::string& RemoteFile, std::int32_t* Error) {
    return OpenFile(RemoteFile, ftpFileWrite, 0, Error);
}

std::int32_t FtpClient::CloseFile(std::int32_t* Error) {
    impl_->disarm_notification();
    return on_session(*impl_, Error, [](ClientSession& s) { return s.close_file(); });
}

std::int32_t FtpClient::Read(std::vector<std::uint8_t>& Buffer, std::optional<std::int32_t> Length,
                             std::int32_t* Result) {
    Impl& m = *impl_;
    if (Result != nullptr) {
        *Result = -1;
    }
    if (Length && *Length <= 0) {
        return m.fail(net::qnErrorInvalidParameter, nullptr);
    }
    std::size_t want =
        Buffer.empty() ? static_cast<std::size_t>(m.props.buffer_size) : Buffer.size();
    if (Length) {
        want = Buffer.empty() ? static_cast<std::size_t>(*Length)
                              : std::min(want, static_cast<std::size_t>(*Length));
    }
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, nullptr);
    }
    // A filled buffer is read into as it stands: a host streaming a file
    // block by block pays for no allocation per block.
    const std::size_t had = Buffer.size();
    if (had < want) {
        Buffer.resize(want);
    }
    const long n = s->read(Buffer.data(), want);
    if (n < 0) {
        Buffer.resize(had);
        return m.fail(engine_failure(), nullptr);
    }
    Buffer.resize(static_cast<std::size_t>(n));
    if (Result != nullptr) {
        *Result = static_cast<std::int32_t>(n);
    }
    if (n > 0) {
        m.arm_notification(false);  // the rest, or the end, comes with the next OnRead
    }
    return m.succeed(nullptr);
}

std::int32_t FtpClient::Write(const std::vector<std::uint8_t>& Buffer,
                              std::optional<std::int32_t> Length, std::int32_t* Result) {
    Impl& m = *impl_;
    if (Result != nullptr) {
        *Result = -1;
    }
    std::size_t n = Buffer.size();
    if (Length) {
        if (*Length <= 0) {
            return m.fail(net::qnErrorInvalidParameter, nullptr);
        }
        n = std::min(n, static_cast<std::size_t>(*Length));
    }
    if (n == 0) {
        return m.fail(net::qnErrorInvalidParameter, nullptr);
    }
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, nullptr);
    }
    const long w = s->write(Buffer.data(), n);
    if (w < 0) {
        return m.fail(engine_failure(), nullptr);
    }
    if (Result != nullptr) {
        *Result = static_cast<std::int32_t>(w);
    }
    m.arm_notification(true);
    return m.succeed(nullptr);
}

std::int32_t FtpClient::VerifyFile(const std::string& LocalFile, const std::string& RemoteFile,
                                   std::optional<std::int32_t> Options, std::int32_t* Error) {
    const auto methods = static_cast<std::uint32_t>(Options.value_or(0));
    return in_background(*impl_, Error,
                         [local = LocalFile, remote = RemoteFile, methods](ClientSession& s) {
                             return s.verify_file(local, remote, methods);
                         });
}

std::int32_t FtpClient::GetMultipleFiles(const std::string& LocalPath,
                                         const std::string& RemotePath,
                                         std::optional<std::string> FileMask,
                                         std::optional<std::int32_t> Reserved,
                                         std::int32_t* Error) {
    (void)Reserved;
    const std::string mask = FileMask.value_or(impl_->props.file_mask);
    return in_background(*impl_, Error,
                         [local = LocalPath, remote = RemotePath, mask](ClientSession& s) {
                             return s.get_multiple(local, remote, mask);
                         });
}

std::int32_t FtpClient::PutMultipleFiles(const std::string& LocalPath,
                                         const std::string& RemotePath,
                                         std::optional<std::string> FileMask,
                                         std::optional<std::int32_t> Reserved,
                                         std::int32_t* Error) {
    (void)Reserved;
    const std::string mask = FileMask.value_or(impl_->props.file_mask);
    return in_background(*impl_, Error,
                         [local = LocalPath, remote = RemotePath, mask](ClientSession& s) {
                             return s.put_multiple(local, remote, mask);
                         });
}

// ---- listings ----

std::int32_t FtpClient::FileList(std::optional<std::string> RemotePath,
                                 std::optional<std::int32_t> Options, std::int32_t* Error) {
    Impl& m = *impl_;
    const std::string path = RemotePath.value_or("");
    const auto options = static_cast<std::uint32_t>(Options.value_or(0));
    const bool parse = m.props.parse_list;
    Impl* self = &m;
    // Blocking: the entries are raised while the call runs; otherwise the
    // worker sends each one to the host's thread.
    const bool blocking = m.props.blocking;
    SessionWork work = [self, path, options, parse, blocking](ClientSession& s) -> std::uint32_t {
        if (s.open_listing(path, options) < 0) {
            return engine_failure();
        }
        if (!parse) {
            return 0;
        }
        ftpclient::DirectoryEntry entry;
        int got = s.first_entry(entry);
        while (got > 0) {
            HeldEvent e;
            e.call = [entry](FtpClientEvents& h) {
                h.OnFileList(entry.name, cap32(entry.size), entry_date(entry), entry.owner,
                             entry.group, static_cast<std::int32_t>(entry.permissions),
                             entry.directory);
            };
            if (blocking) {
                self->raise_engine_event(e);
            } else {
                self->emit(std::move(e));
            }
            got = s.next_entry(entry);
        }
        const std::uint32_t end = net::error_code(net::last_error());
        s.close_directory();
        if (end != 0 && end != net::qnErrorEndOfDirectory && end != net::qnErrorDirectoryEmpty) {
            return end;
        }
        return 0;
    };
    WorkFinish finish = [self, parse, blocking](bool ok) {
        self->listing_open = ok && !parse;
        self->first_read_pending = self->listing_open;
        if (ok && parse && blocking && self->handler != nullptr) {
            self->handler->OnLastFile();
        }
    };
    return m.run(Error, parse ? Completion::LastFile : Completion::Read, std::move(work),
                 std::move(finish));
}

std::int32_t FtpClient::OpenDirectory(const std::string& RemotePath, std::int32_t* Error) {
    Impl& m = *impl_;
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, Error);
    }
    const int rc =
        m.props.parse_list ? s->open_directory(RemotePath) : s->open_listing(RemotePath, 0);
    if (rc < 0) {
        return m.fail(engine_failure(), Error);
    }
    m.listing_open = true;
    m.first_read_pending = true;
    return m.succeed(Error);
}

std::int32_t FtpClient::ReadDirectory(std::string* FileName, std::int32_t* FileSize,
                                      std::string* FileDate, std::string* FileOwner,
                                      std::string* FileGroup, std::int32_t* FilePerms,
                                      bool* IsDirectory, std::int32_t* Error) {
    std::int64_t size = 0;
    std::int32_t error = 0;
    const std::int32_t r = ReadDirectoryEntry(FileName, &size, FileDate, FileOwner, FileGroup,
                                              FilePerms, IsDirectory, nullptr, &error);
    if (error == 0 && FileSize != nullptr && impl_->props.parse_list) {
        *FileSize = cap32(static_cast<std::uint64_t>(size));
    }
    if (Error != nullptr) {
        *Error = error;
    }
    return r;
}

std::int32_t FtpClient::ReadDirectoryEntry(std::string* FileName, std::int64_t* FileSize,
                                           std::string* FileDate, std::string* FileOwner,
                                           std::string* FileGroup, std::int32_t* FilePerms,
                                           bool* IsDirectory, std::string* LinkTarget,
                                           std::int32_t* Error) {
    Impl& m = *impl_;
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, Error);
    }
    if (!m.listing_open) {
        return m.fail(net::qnErrorDirectoryEmpty, Error);
    }
    if (!m.props.parse_list) {
        // One raw line, cut at CR or LF.
        std::string line;
        for (;;) {
            std::uint8_t c = 0;
            const long n = s->read(&c, 1);
            if (n < 0) {
                return m.fail(engine_failure(), Error);
            }
            if (n == 0) {
                if (line.empty()) {
                    return m.fail(net::qnErrorEndOfDirectory, Error);
                }
                break;
            }
            if (c == '\n') {
                break;
            }
            if (c != '\r' && line.size() < kRawLineLimit) {
                line.push_back(static_cast<char>(c));
            }
        }
        if (FileName != nullptr) {
            *FileName = line;
        }
        m.arm_notification(false);
        return m.succeed(Error);
    }
    ftpclient::DirectoryEntry entry;
    const int got = m.first_read_pending ? s->first_entry(entry) : s->next_entry(entry);
    m.first_read_pending = false;
    if (got <= 0) {
        return m.fail(engine_failure(), Error);
    }
    if (FileName != nullptr)
        *FileName = entry.name;
    if (FileSize != nullptr)
        *FileSize = static_cast<std::int64_t>(
            std::min<std::uint64_t>(entry.size, static_cast<std::uint64_t>(INT64_MAX)));
    if (FileDate != nullptr)
        *FileDate = entry_date(entry);
    if (FileOwner != nullptr)
        *FileOwner = entry.owner;
    if (FileGroup != nullptr)
        *FileGroup = entry.group;
    if (FilePerms != nullptr)
        *FilePerms = static_cast<std::int32_t>(entry.permissions);
    if (IsDirectory != nullptr)
        *IsDirectory = entry.directory;
    if (LinkTarget != nullptr)
        *LinkTarget = entry.link ? entry.link_target : std::string();
    return m.succeed(Error);
}

std::int32_t FtpClient::CloseDirectory(std::int32_t* Error) {
    Impl& m = *impl_;
    std::uint32_t e = 0;
    ClientSession* s = m.live(e);
    if (s == nullptr) {
        return m.fail(e, Error);
    }
    m.listing_open = false;
    m.first_read_pending = false;
    return m.result(s->close_directory(), Error);
}

std::int32_t FtpClient::GetFileList(std::optional<std::string> RemotePath, std::string& Buffer,
                                    std::optional<std::int32_t> Length,
                                    std::optional<std::int32_t> Options, std::int32_t* Error) {
    if (Length && *Length <= 0) {
        return impl_->fail(net::qnErrorInvalidParameter, Error);
    }
    const std::size_t size =
        Length ? static_cast<std::size_t>(*Length) + 1 : (std::size_t{1} << 26);
    return on_session(*impl_, Error, [&](ClientSession& s) {
        return s.raw_listing(RemotePath.value_or(""),
                             static_cast<std::uint32_t>(Options.value_or(0)), Buffer, size);
    });
}

// ---- background tasks ----

namespace {

std::int32_t start_async(FtpClient::Impl& m, ftpclient::TaskKind kind, const std::string& local,
                         const std::string& remote, std::optional<std::int32_t> options,
                         std::optional<std::int64_t> offset, std::int32_t* Error) {
    if (!m.connected()) {
        return m.fail(net::qnErrorNotConnected, Error);
    }
    if (m.busy) {
        return m.fail(net::qnErrorOperationInProgress, Error);  // the settings are in use
    }
    if (m.tasks.size() >= ftpclient::kMaxTasks) {
        return m.fail(net::qnErrorTooManyThreads, Error);
    }
    ftpclient::TaskRequest r;
    r.kind = kind;
    r.local = local;
    r.remote = remote;
    r.flags = kind == ftpclient::TaskKind::Download
                  ? transfer_flags(m, options)
                  : static_cast<std::uint32_t>(options.value_or(0));
    r.offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, offset.value_or(0)));
    std::weak_ptr<TaskBridge> weak = m.bridge;
    const auto started = std::chrono::steady_clock::now();
    r.callback = [weak, started](std::uint32_t id, int what, std::uint32_t error,
                                 const ftpclient::TransferStatus& st, std::uintptr_t) {
        auto b = weak.lock();
        if (!b) {
            return;
        }
        if (what == ftpclient::kTaskProgress && b->frozen) {
            return;
        }
        const auto elapsed =
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        const std::int32_t percent = progress_percent(st.bytes_copied, st.file_size);
        b->dispatcher->post([b, id, what, error, elapsed, percent] {
            if (b->impl != nullptr) {
                b->impl->on_task_event(id, what, error, static_cast<std::int32_t>(elapsed),
                                       percent);
            }
        });
    };
    const std::uint32_t id = ftpclient::start_task(m.handle, std::move(r));
    if (id == 0) {
        return m.fail(engine_failure(), Error);
    }
    m.tasks.push_back(id);
    m.last_task = id;
    return m.succeed(Error);
}

}  // namespace

std::int32_t FtpClient::AsyncGetFile(const std::string& LocalFile, const std::string& RemoteFile,
                                     std::optional<std::int32_t> Options,
                                     std::optional<std::int64_t> Offset, std::int32_t* Error) {
    return start_async(*impl_, ftpclient::TaskKind::Download, LocalFile, RemoteFile, Options,
                       Offset, Error);
}

std::int32_t FtpClient::AsyncPutFile(const std::string& LocalFile, const std::string& RemoteFile,
                                     std::optional<std::int32_t> Options,
                                     std::optional<std::int64_t> Offset, std::int32_t* Error) {
    return start_async(*impl_, ftpclient::TaskKind::Upload, LocalFile, RemoteFile, Options, Offset,
                       Error);
}

std::int32_t FtpClient::TaskAbort(std::optional<std::int32_t> TaskId,
                                  std::optional<std::int32_t> Milliseconds, std::int32_t* Error) {
    Impl& m = *impl_;
    const std::int32_t ms = Milliseconds.value_or(kDefaultTaskAbortMs);
    const std::int32_t id = TaskId.value_or(0);
    if (id == 0) {
        for (const std::uint32_t t : std::vector<std::uint32_t>(m.tasks)) {
            if (ftpclient::task_finished(t) == 0) {
                ftpclient::abort_task(t, 0);
            }
        }
        if (!m.tasks.empty() && !ftpclient::wait_tasks(m.tasks, ms)) {
            return m.fail(net::qnErrorTaskActive, Error);
        }
        return m.succeed(Error);
    }
    if (!ftpclient::abort_task(static_cast<std::uint32_t>(id), ms)) {
        return m.fail(engine_failure(), Error);
    }
    return m.succeed(Error);
}

std::int32_t FtpClient::TaskDone(std::optional<std::int32_t> TaskId, bool* Result) {
    const auto id =
        static_cast<std::uint32_t>(TaskId.value_or(static_cast<std::int32_t>(impl_->last_task)));
    const int done = ftpclient::task_finished(id);
    if (Result != nullptr) {
        *Result = done == 1;
    }
    if (done < 0) {
        return impl_->fail(net::qnErrorInvalidTask, nullptr);
    }
    return 0;
}

std::int32_t FtpClient::TaskResume(std::int32_t TaskId, std::int32_t* Error) {
    if (!ftpclient::resume_task(static_cast<std::uint32_t>(TaskId))) {
        return impl_->fail(engine_failure(), Error);
    }
    return impl_->succeed(Error);
}

std::int32_t FtpClient::TaskSuspend(std::int32_t TaskId, std::int32_t* Error) {
    if (!ftpclient::suspend_task(static_cast<std::uint32_t>(TaskId))) {
        return impl_->fail(engine_failure(), Error);
    }
    return impl_->succeed(Error);
}

std::int32_t FtpClient::TaskWait(std::optional<std::int32_t> TaskId,
                                 std::optional<std::int32_t> Milliseconds,
                                 std::int32_t* TimeElapsed, std::int32_t* TaskError,
                                 std::int32_t* Error) {
    Impl& m = *impl_;
    const std::int64_t ms = Milliseconds.value_or(-1);
    const std::int32_t id = TaskId.value_or(0);
    if (id == 0) {
        const std::int64_t limit = ms < 0 ? std::numeric_limits<std::int32_t>::max() : ms;
        if (!m.tasks.empty() && !ftpclient::wait_tasks(m.tasks, limit)) {
            return m.fail(engine_failure(), Error);
        }
        return m.succeed(Error);
    }
    std::uint32_t elapsed = 0;
    std::uint32_t task_error = 0;
    const int done =
        ftpclient::wait_task(static_cast<std::uint32_t>(id), ms, &elapsed, &task_error);
    if (TimeElapsed != nullptr) {
        *TimeElapsed = static_cast<std::int32_t>(elapsed);
    }
    if (TaskError != nullptr) {
        *TaskError = client_error_number(task_error);
    }
    if (done != 1) {
        const std::uint32_t e = net::error_code(net::last_error());
        return m.fail(e != 0 ? e : net::qnErrorTaskActive, Error);
    }
    return m.succeed(Error);
}

}  // namespace quill
