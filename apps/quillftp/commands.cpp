#include "apps/quillftp/commands.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "apps/quillftp/background.h"
#include "apps/quillftp/report.h"
#include "platform/localfile/local_file.h"

namespace quill::quillftp {

namespace lf = quill::platform::localfile;

namespace {

constexpr std::int32_t kStreamBlock = 64 * 1024;
constexpr std::int32_t kListNamesOnly = 1;

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool has_wildcards(const std::string& path) {
    return path.find_first_of("*?[") != std::string::npos;
}

std::int32_t last_error(const FtpClient& client) {
    std::int32_t e = 0;
    client.get_LastError(e);
    return e;
}

int reply_code(const FtpClient& client) {
    std::int32_t code = 0;
    client.get_ResultCode(code);
    return code;
}

// Servers answer LIST of a missing path in many ways, some with 226 and an
// empty listing. A directory is entered first (CWD), so the listing is of
// the current directory; else the path must name a file (MLST or STAT, then
// SIZE). Returns the argument for LIST, or reports the failure.
bool listing_argument(Context& c, std::string& argument, bool& file, int& rc) {
    argument.clear();
    file = false;
    if (c.path.empty() || has_wildcards(c.path)) {
        argument = c.path;
        return true;
    }
    if (c.client.ChangeDirectory(c.path) == 0) {
        return true;
    }
    const std::int32_t cwd_error = last_error(c.client);
    const int cwd_code = reply_code(c.client);
    std::string cwd_text;
    c.client.get_ResultString(cwd_text);
    if (cwd_code < 500) {
        // No reply, or a temporary refusal: that says nothing about the path.
        rc = report_error(c.client, "ls " + c.path, cwd_error);
        return false;
    }
    std::int64_t size = 0;
    if (c.client.GetFileStatus(c.path) == 0 || c.client.GetFileLength(c.path, &size) == 0) {
        argument = c.path;
        file = true;
        return true;
    }
    std::fprintf(stderr, "quillftp: ls %s: %s\n", c.path.c_str(),
                 failure_text(cwd_code, cwd_text, cwd_error, "no such directory or file").c_str());
    rc = 1;
    return false;
}

int parsed_listing(Context& c, const std::string& argument) {
    if (c.client.OpenDirectory(argument) != 0) {
        return report_failure(c.client, "ls " + c.path);
    }
    std::string name, date, link;
    std::int64_t size = 0;
    std::int32_t perms = 0;
    bool directory = false;
    while (c.client.ReadDirectoryEntry(&name, &size, &date, nullptr, nullptr, &perms, &directory,
                                       &link) == 0) {
        // The date without its seconds: "YYYY-MM-DD HH:MM".
        std::printf("%s\t%lld\t%.16s\t%04o\t%s%s%s\n", directory ? "d" : "-",
                    static_cast<long long>(size), date.c_str(),
                    static_cast<unsigned>(perms) & 07777u, name.c_str(), link.empty() ? "" : " -> ",
                    link.c_str());
    }
    const std::int32_t end = last_error(c.client);
    if (c.client.CloseDirectory() != 0 || (end != qnErrorEndOfDirectory && end != 0)) {
        return report_failure(c.client, "ls " + c.path);
    }
    return 0;
}

int run_ls(Context& c) {
    std::string argument;
    bool file = false;
    int rc = 0;
    if (!listing_argument(c, argument, file, rc)) {
        return rc;
    }
    if (file && c.options.names) {
        // Its name is all NLST would say, and some servers refuse NLST of a
        // file.
        std::printf("%s\n", c.path.c_str());
        return 0;
    }
    if (c.options.parsed) {
        return parsed_listing(c, argument);
    }
    std::string text;
    if (c.client.GetFileList(argument, text, std::nullopt, c.options.names ? kListNamesOnly : 0) !=
        0) {
        return report_failure(c.client, "ls " + c.path);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// Streams a remote file to standard output block by block: memory stays
// at one block whatever the file's size.
int get_to_stdout(Context& c) {
    if (c.client.OpenFile(c.path, ftpFileRead, 0) != 0) {
        return report_failure(c.client, "get " + c.path);
    }
    std::vector<std::uint8_t> block(kStreamBlock);
    int rc = 0;
    for (;;) {
        block.resize(kStreamBlock);
        std::int32_t n = -1;
        if (c.client.Read(block, kStreamBlock, &n) != 0 || n < 0) {
            rc = report_failure(c.client, "get " + c.path);
            c.client.Cancel();
            break;
        }
        if (n == 0) {
            break;
        }
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(n), stdout) !=
            static_cast<std::size_t>(n)) {
            std::fprintf(stderr, "quillftp: get %s: standard output cannot be written\n",
                         c.path.c_str());
            rc = 1;
            c.client.Cancel();
            break;
        }
    }
    if (std::fflush(stdout) != 0 && rc == 0) {
        std::fprintf(stderr, "quillftp: get %s: standard output cannot be written\n",
                     c.path.c_str());
        rc = 1;
    }
    if (c.client.CloseFile() != 0 && rc == 0) {
        rc = report_failure(c.client, "get " + c.path);
    }
    return rc;
}

int run_get(Context& c) {
    std::string local = c.options.args.size() > 2 ? c.options.args[2] : c.target.file;
    if (local.empty())
        usage_error("get needs a file name in the URL");
    if (local == "-") {
        return get_to_stdout(c);
    }
    lf::Info info;
    if (lf::info(local, info) == 0 && info.directory) {
        local += "/" + c.target.file;
    }
    std::uint64_t offset = 0;
    if (c.options.resume) {
        // Partial data (KeepPartial's NAME.part) is continued first, the file
        // itself when there is none.
        lf::Info part;
        if (lf::info(local + ".part", part) == 0 && part.exists && part.regular) {
            offset = part.size;
        } else if (lf::info(local, info) == 0 && info.exists && info.regular) {
            offset = info.size;
        }
    }
    c.progress.start();
    const std::int32_t r = c.client.GetFile(local, c.path, c.options.verify ? ftpTransferVerify : 0,
                                            static_cast<std::int64_t>(offset));
    c.progress.finish(r == 0);
    if (r == 0) {
        return 0;
    }
    if (last_error(c.client) == qnErrorFileSizeMismatch && offset != 0) {
        std::fprintf(stderr,
                     "quillftp: get %s: the local data (%llu bytes) is larger than the remote "
                     "file; nothing was changed\n",
                     c.path.c_str(), static_cast<unsigned long long>(offset));
        return 1;
    }
    return report_failure(c.client, "get " + c.path);
}

int run_put(Context& c) {
    const std::string& local = c.options.args[1];
    std::string target = c.path;
    if (c.target.file.empty())
        target = (c.path.empty() ? "" : c.path + "/") + base_name(local);
    std::int64_t offset = 0;
    if (c.options.resume) {
        std::int64_t have = 0;
        if (c.client.GetFileLength(target, &have) == 0 && have > 0)
            offset = have;
    }
    c.progress.start();
    const std::int32_t r =
        c.client.PutFile(local, target, c.options.verify ? ftpTransferVerify : 0, offset);
    c.progress.finish(r == 0);
    return r != 0 ? report_failure(c.client, "put " + local) : 0;
}

int run_mget(Context& c) {
    if (c.options.background > 0) {
        return background_mget(c, c.options.background);
    }
    if (c.client.GetMultipleFiles(c.options.args[2], c.target.directory,
                                  c.target.file.empty() ? "*" : c.target.file) != 0) {
        return report_failure(c.client, "mget " + c.path);
    }
    return 0;
}

int run_mput(Context& c) {
    const std::string& mask = c.options.args[1];
    const auto slash = mask.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : mask.substr(0, slash);
    const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    if (c.client.PutMultipleFiles(dir.empty() ? "/" : dir, c.path, pattern) != 0) {
        return report_failure(c.client, "mput " + mask);
    }
    return 0;
}

int run_rm(Context& c) {
    return c.client.DeleteFile(c.path) != 0 ? report_failure(c.client, "rm " + c.path) : 0;
}

int run_mkdir(Context& c) {
    return c.client.MakeDirectory(c.path) != 0 ? report_failure(c.client, "mkdir " + c.path) : 0;
}

int run_rmdir(Context& c) {
    return c.client.RemoveDirectory(c.path) != 0 ? report_failure(c.client, "rmdir " + c.path) : 0;
}

int run_mv(Context& c) {
    const std::string to = rename_target(c.target, c.options.args[2]);
    if (c.client.RenameFile(c.path, to) != 0 || reply_code(c.client) != 250) {
        return report_failure(c.client, "mv " + c.path);
    }
    return 0;
}

int run_size(Context& c) {
    std::int64_t size = 0;
    if (c.client.GetFileLength(c.path, &size) != 0) {
        return report_failure(c.client, "size " + c.path);
    }
    std::printf("%lld\n", static_cast<long long>(size));
    return 0;
}

int run_mdtm(Context& c) {
    std::string date;
    if (c.client.GetFileTime(c.path, &date) != 0) {
        return report_failure(c.client, "mdtm " + c.path);
    }
    std::printf("%s UTC\n", date.c_str());
    return 0;
}

int run_chmod(Context& c) {
    const std::string& text = c.options.args[1];
    char* end = nullptr;
    const unsigned long mode = std::strtoul(text.c_str(), &end, 8);
    if (text.empty() || end == nullptr || *end != '\0' || mode > 07777) {
        usage_error("chmod wants an octal MODE such as 644");
    }
    if (c.client.SetFilePermissions(c.path, static_cast<std::int32_t>(mode)) != 0) {
        return report_failure(c.client, "chmod " + c.path);
    }
    return 0;
}

constexpr std::array<Command, 12> kCommands = {{
    {"ls", 1, 1, run_ls},
    {"get", 1, 1, run_get},
    {"put", 2, 2, run_put},
    {"mget", 2, 1, run_mget},
    {"mput", 2, 2, run_mput},
    {"rm", 1, 1, run_rm},
    {"mkdir", 1, 1, run_mkdir},
    {"rmdir", 1, 1, run_rmdir},
    {"mv", 2, 1, run_mv},
    {"size", 1, 1, run_size},
    {"mdtm", 1, 1, run_mdtm},
    {"chmod", 2, 2, run_chmod},
}};

}  // namespace

const Command* find_command(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

std::string rename_target(const Target& source, const std::string& new_name) {
    if (new_name.find('/') != std::string::npos || source.directory.empty()) {
        return new_name;
    }
    return source.directory + "/" + new_name;
}

}  // namespace quill::quillftp
