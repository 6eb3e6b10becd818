// One table of cases run through the client engine's public calls against
// a server of any kind: FTP servers and SFTP servers get the same rows, and
// a row a server cannot do says so ("unsupported") instead of going quiet.
//   engine_table KIND HOST PORT USER WORK_DIR SERVER_DIR
// KIND names the server (its expectations); "sftp" connects with the
// secure-shell option. The password comes in $ENGINE_TABLE_PASSWORD.
// SERVER_DIR is where the login's folder lies on this machine's disk (the
// cancel rows watch an upload arrive there). Exits 1 when a row differs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/sha2/sha2.h"
#include "ftpclient/constants.h"
#include "ftpclient/download_target.h"
#include "ftpclient/session.h"
#include "ftpclient/sftp/sftp_session.h"
#include "netfoundation/errors.h"

namespace {

using namespace quill;
using ftpclient::ClientSession;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// What a row expects: success (0), a server that cannot do it, or an error.
constexpr std::uint32_t kUnsupported = 0xffffffffu;

struct Outcome {
    std::uint32_t error = 0;  // the engine's last error of the call that failed
    std::string wrong;        // a check on a successful call that did not hold
    std::string note;         // shown with the row's result
};

struct Fixture {
    std::string kind;
    ftpclient::ConnectParams params;
    std::string work;
    std::string server_dir;
    std::shared_ptr<ClientSession> s;
    std::vector<std::uint32_t> events;
    // Called with every event after it is recorded (a row that acts on one).
    std::function<void(std::uint32_t)> on_event;
    // The reply a host reads while the last cancel event is told.
    std::optional<std::pair<int, std::string>> reply_at_cancel;
    Bytes big;  // the content of work/big
    std::string big_path;
    // A larger file for the cancel rows, so that a cancel lands mid-way.
    std::string large_path;
    std::uint64_t large_size = 0;

    std::string local(const std::string& name) const { return work + "/" + name; }
};

std::string sha256(const Bytes& data) {
    crypto::Sha256 h;
    h.update(data);
    std::uint8_t out[32];
    h.final(out);
    std::string hex;
    char b[3];
    for (const std::uint8_t v : out) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    return hex;
}

Bytes read_local(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_local(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = gen();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) {
            out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }
    return out;
}

// Records the failure of a call (success decides) and says whether to go on.
bool step(Outcome& o, bool success) {
    if (!success && o.error == 0) {
        const net::ErrorCode e = net::error_code(net::last_error());
        o.error = e != 0 ? e : net::qnErrorInternalFailure;
    }
    return success;
}

bool check(Outcome& o, bool holds, const std::string& what) {
    if (!holds && o.wrong.empty()) {
        o.wrong = what;
    }
    return holds;
}

std::uint64_t remote_size(Fixture& f, const std::string& name, Outcome& o) {
    std::uint64_t size = 0;
    step(o, f.s->file_size(name, size) > 0);
    return size;
}

bool has_event(const Fixture& f, std::uint32_t event) {
    return std::find(f.events.begin(), f.events.end(), event) != f.events.end();
}

// The error of one call that should fail, as the row's outcome.
Outcome failing(int result, bool failed) {
    Outcome o;
    if (!failed) {
        o.wrong = "succeeded (" + std::to_string(result) + ")";
        return o;
    }
    o.error = net::error_code(net::last_error());
    return o;
}

std::string describe(std::uint32_t e) {
    if (e == 0) {
        return "success";
    }
    if (e == kUnsupported) {
        return "unsupported";
    }
    return "error " + std::to_string(e);
}

// The reply over SFTP for a failure of the client's own, with no server
// status behind it; empty when the session shows it.
std::string own_failure_reply_differs(Fixture& f) {
    if (f.kind != "sftp" ||
        (f.s->last_reply_code() == 502 && f.s->last_reply_text() == "Unrecognized command")) {
        return {};
    }
    return std::to_string(f.s->last_reply_code()) + " " + f.s->last_reply_text();
}

// ------------------------------------------------------------------ rows

Outcome put_and_get(Fixture& f) {
    Outcome o;
    f.events.clear();
    if (!step(o, f.s->put_file(f.big_path, "tab-big", 0, 0) == 0)) {
        return o;
    }
    check(o, has_event(f, net::EventPutFile) && has_event(f, net::EventProgress),
          "upload without its begin and progress events");
    check(o, remote_size(f, "tab-big", o) == f.big.size(), "remote size differs");
    f.events.clear();
    const std::string back = f.local("big.back");
    if (!step(o, f.s->get_file(back, "tab-big", 0, 0) == 0)) {
        return o;
    }
    check(o, sha256(read_local(back)) == sha256(f.big), "SHA-256 of the download differs");
    check(o, has_event(f, net::EventGetFile) && has_event(f, net::EventProgress),
          "download without its begin and progress events");
    ftpclient::TransferStatus st;
    (void)f.s->statistics(st);
    check(o, st.bytes_copied == f.big.size(), "statistics count " + std::to_string(st.bytes_copied));
    return o;
}

Outcome memory_both_ways(Fixture& f) {
    Outcome o;
    const Bytes data = random_bytes(300001, 7);
    f.events.clear();
    if (!step(o, f.s->put_data("tab-mem", data.data(), data.size()) == 0)) {
        return o;
    }
    check(o, has_event(f, net::EventPutFile), "memory upload without its begin event");
    Bytes back;
    f.events.clear();
    if (!step(o, f.s->get_data("tab-mem", back) == 0)) {
        return o;
    }
    check(o, sha256(back) == sha256(data), "SHA-256 of the memory download differs");
    check(o, has_event(f, net::EventGetFile) && has_event(f, net::EventProgress),
          "memory download without its begin and progress events");
    Bytes head;
    step(o, f.s->get_data("tab-mem", head, 1000) == 0);
    check(o, head == Bytes(data.begin(), data.begin() + 1000), "a limited download differs");
    Bytes none;
    step(o, f.s->put_data("tab-empty", none.data(), 0) == 0);
    check(o, remote_size(f, "tab-empty", o) == 0, "an empty upload is not empty");
    return o;
}

Outcome streams(Fixture& f) {
    Outcome o;
    Bytes expected;
    if (!step(o, f.s->open_file("tab-stream", ftpclient::DataMode::Write, 0) >= 0)) {
        return o;
    }
    for (int i = 0; i < 3; ++i) {
        const Bytes piece = random_bytes(70000 + static_cast<std::size_t>(i), 20 + static_cast<unsigned>(i));
        if (!step(o, f.s->write(piece.data(), piece.size()) == static_cast<long>(piece.size()))) {
            (void)f.s->close_file();
            return o;
        }
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    if (!step(o, f.s->close_file() >= 0)) {
        return o;
    }
    if (!step(o, f.s->open_file("tab-stream", ftpclient::DataMode::Append, 0) >= 0)) {
        return o;
    }
    step(o, f.s->write("tail", 4) == 4);
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    if (!step(o, f.s->close_file() >= 0)) {
        return o;
    }
    if (!step(o, f.s->open_file("tab-stream", ftpclient::DataMode::Read, 0) >= 0)) {
        return o;
    }
    Bytes got;
    std::uint8_t block[7000];
    long n = 0;
    while ((n = f.s->read(block, sizeof block)) > 0) {
        got.insert(got.end(), block, block + n);
    }
    step(o, n == 0);
    step(o, f.s->close_file() >= 0);
    check(o, sha256(got) == sha256(expected), "the stream read back differs");
    ftpclient::TransferStatus st;
    (void)f.s->statistics(st);
    check(o, st.bytes_copied == expected.size(),
          "a read stream counts " + std::to_string(st.bytes_copied));
    return o;
}

Outcome wildcard_listing(Fixture& f) {
    Outcome o;
    const std::map<std::string, std::size_t> files = {
        {"tabls-a.txt", 11}, {"tabls-b.txt", 222}, {"tabls-c.dat", 33}};
    for (const auto& [name, size] : files) {
        const Bytes d(size, 'x');
        if (!step(o, f.s->put_data(name, d.data(), d.size()) == 0)) {
            return o;
        }
    }
    if (!step(o, f.s->open_directory("tabls-*.txt") >= 0)) {
        return o;
    }
    std::map<std::string, std::uint64_t> seen;
    ftpclient::DirectoryEntry e;
    while (f.s->next_entry(e) == 1) {
        seen[fs::path(e.name).filename().string()] = e.size;
    }
    (void)f.s->close_directory();
    const std::map<std::string, std::uint64_t> want = {{"tabls-a.txt", 11}, {"tabls-b.txt", 222}};
    std::string got;
    for (const auto& [name, size] : seen) {
        got += " " + name + "=" + std::to_string(size);
    }
    check(o, seen == want, "the listing held" + got);
    return o;
}

Outcome times(Fixture& f) {
    Outcome o;
    const Bytes d(10, 't');
    if (!step(o, f.s->put_data("tab-time", d.data(), d.size()) == 0)) {
        return o;
    }
    net::CalendarTime now;
    if (!step(o, f.s->file_time("tab-time", now, false) > 0)) {
        return o;
    }
    check(o, now.year >= 2020, "an upload dated " + std::to_string(now.year));
    net::CalendarTime when;
    when.year = 2001;
    when.month = 2;
    when.day = 3;
    when.hour = 4;
    when.minute = 5;
    when.second = 6;
    if (!step(o, f.s->set_file_time(when, "tab-time") > 0)) {
        return o;
    }
    net::CalendarTime back;
    if (!step(o, f.s->file_time("tab-time", back, false) > 0)) {
        return o;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", back.year, back.month,
                  back.day, back.hour, back.minute, back.second);
    check(o, std::string(text) == "2001-02-03 04:05:06", std::string("read back ") + text);
    return o;
}

Outcome status_of_file(Fixture& f) {
    Outcome o;
    const Bytes d(4321, 's');
    if (!step(o, f.s->put_data("tab-stat", d.data(), d.size()) == 0)) {
        return o;
    }
    ftpclient::DirectoryEntry e;
    if (!step(o, f.s->file_status("tab-stat", e) == 1)) {
        return o;
    }
    check(o, e.size == d.size() && !e.directory, "size " + std::to_string(e.size));
    return o;
}

Outcome rename_and_remove(Fixture& f) {
    Outcome o;
    const Bytes one(1, 'a');
    const Bytes two(2, 'b');
    if (!step(o, f.s->put_data("tab-from", one.data(), one.size()) == 0) ||
        !step(o, f.s->put_data("tab-over", two.data(), two.size()) == 0)) {
        return o;
    }
    if (!step(o, f.s->rename_file("tab-from", "tab-to") > 0)) {
        return o;
    }
    std::uint64_t size = 0;
    check(o, f.s->file_size("tab-from", size) < 0, "the old name is still there");
    check(o, remote_size(f, "tab-to", o) == 1, "the new name has the wrong size");
    // Onto an existing name: it is replaced, as a Unix server's rename does.
    if (!step(o, f.s->rename_file("tab-to", "tab-over") > 0)) {
        return o;
    }
    check(o, remote_size(f, "tab-over", o) == 1, "the replaced name kept its content");
    if (!step(o, f.s->delete_file("tab-over") > 0)) {
        return o;
    }
    check(o, f.s->file_size("tab-over", size) < 0, "a removed file is still there");
    return o;
}

Outcome folders(Fixture& f) {
    Outcome o;
    std::string home;
    (void)f.s->current_directory(home);
    if (!step(o, f.s->make_directory("tab-dir") > 0)) {
        return o;
    }
    ftpclient::DirectoryEntry e;
    if (step(o, f.s->file_status("tab-dir", e) == 1)) {
        check(o, e.directory, "a new folder is no directory");
    }
    if (!step(o, f.s->change_directory("tab-dir") > 0)) {
        return o;
    }
    std::string inside;
    (void)f.s->current_directory(inside);
    check(o, inside.ends_with("/tab-dir"), "current folder " + inside);
    const Bytes d(5, 'i');
    step(o, f.s->put_data("inner", d.data(), d.size()) == 0);
    step(o, f.s->change_directory(home) > 0);
    check(o, remote_size(f, "tab-dir/inner", o) == 5, "a file in the folder");
    // A folder that is not empty stays.
    check(o, f.s->remove_directory("tab-dir") < 0, "a folder with a file was removed");
    step(o, f.s->delete_file("tab-dir/inner") > 0);
    step(o, f.s->remove_directory("tab-dir") > 0);
    return o;
}

// The mode as it lands on the server's disk.
Outcome permissions_set(Fixture& f) {
    Outcome o;
    const Bytes d(3, 'p');
    if (!step(o, f.s->put_data("tab-mode", d.data(), d.size()) == 0)) {
        return o;
    }
    if (!step(o, f.s->set_file_permissions("tab-mode", 0640) > 0)) {
        return o;
    }
    std::error_code ec;
    const auto perms = fs::status(f.server_dir + "/tab-mode", ec).permissions();
    char text[24];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(perms) & 0777u);
    check(o, !ec && (static_cast<unsigned>(perms) & 0777u) == 0640, std::string("mode on disk ") + text);
    return o;
}

// The mode as the server reports it; a server that reports one mode for
// every file cannot tell it.
Outcome permissions_read(Fixture& f) {
    Outcome o;
    const Bytes d(3, 'p');
    if (!step(o, f.s->put_data("tab-mode2", d.data(), d.size()) == 0)) {
        return o;
    }
    std::uint32_t seen[2] = {0, 0};
    const std::uint32_t modes[2] = {0640, 0604};
    for (int i = 0; i < 2; ++i) {
        if (!step(o, f.s->set_file_permissions("tab-mode2", modes[i]) > 0) ||
            !step(o, f.s->file_permissions("tab-mode2", seen[i]) > 0)) {
            return o;
        }
        seen[i] &= 0777;
    }
    if (seen[0] == seen[1]) {
        o.error = net::qnErrorFeatureNotSupported;
        return o;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%o and %o", seen[0], seen[1]);
    check(o, seen[0] == modes[0] && seen[1] == modes[1], std::string("modes read back ") + text);
    return o;
}

Outcome resume_download(Fixture& f) {
    Outcome o;
    constexpr std::size_t kHave = 1000003;
    const std::string part = f.local("resume.get");
    write_local(part, Bytes(f.big.begin(), f.big.begin() + kHave));
    if (!step(o, f.s->get_file(part, "tab-big", 0, kHave) == 0)) {
        return o;
    }
    check(o, sha256(read_local(part)) == sha256(f.big), "SHA-256 after the resumed download");
    return o;
}

Outcome resume_upload(Fixture& f) {
    Outcome o;
    constexpr std::size_t kHave = 1500001;
    if (!step(o, f.s->put_data("tab-resume", f.big.data(), kHave) == 0)) {
        return o;
    }
    if (!step(o, f.s->put_file(f.big_path, "tab-resume", 0, kHave) == 0)) {
        return o;
    }
    Bytes back;
    if (!step(o, f.s->get_data("tab-resume", back) == 0)) {
        return o;
    }
    check(o, sha256(back) == sha256(f.big), "SHA-256 after the resumed upload");
    return o;
}

Outcome append_upload(Fixture& f) {
    Outcome o;
    const Bytes d = random_bytes(12345, 3);
    const std::string path = f.local("append.src");
    write_local(path, d);
    if (!step(o, f.s->put_file(path, "tab-append", 0, 0) == 0) ||
        !step(o, f.s->put_file(path, "tab-append", ftpclient::ftpTransferAppend, 0) == 0)) {
        return o;
    }
    Bytes back;
    if (!step(o, f.s->get_data("tab-append", back) == 0)) {
        return o;
    }
    Bytes twice = d;
    twice.insert(twice.end(), d.begin(), d.end());
    check(o, back == twice, "an appended file holds " + std::to_string(back.size()) + " bytes");
    return o;
}

Outcome names_only(Fixture& f) {
    Outcome o;
    const Bytes d(7, 'n');
    if (!step(o, f.s->put_data("tab-name", d.data(), d.size()) == 0)) {
        return o;
    }
    std::string raw;
    if (!step(o, f.s->raw_listing("", ftpclient::ftpListNameOnly, raw, 1 << 20) >= 0)) {
        return o;
    }
    bool found = false;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find("\r\n", start);
        if (end == std::string::npos) {
            end = raw.size();
        }
        found = found || fs::path(raw.substr(start, end - start)).filename() == "tab-name";
        start = end + 2;
    }
    check(o, found, "tab-name is not among the names");
    return o;
}

Outcome verified(Fixture& f) {
    Outcome o;
    if (!step(o, f.s->put_file(f.big_path, "tab-verified", ftpclient::ftpTransferVerify, 0) == 0)) {
        return o;
    }
    const std::string back = f.local("verified.back");
    if (!step(o, f.s->get_file(back, "tab-verified", ftpclient::ftpTransferVerify, 0) == 0)) {
        return o;
    }
    check(o, sha256(read_local(back)) == sha256(f.big), "SHA-256 of the verified download");
    return o;
}

Outcome by_mask(Fixture& f) {
    Outcome o;
    const std::string src = f.local("many");
    const std::string dst = f.local("many-back");
    fs::create_directories(src);
    fs::remove_all(dst);
    fs::create_directories(dst);
    std::map<std::string, Bytes> files;
    for (unsigned i = 0; i < 3; ++i) {
        files["m" + std::to_string(i) + ".txt"] = random_bytes(5000 + i, 40 + i);
    }
    for (const auto& [name, data] : files) {
        write_local(src + "/" + name, data);
    }
    write_local(src + "/skip.dat", Bytes(11, 's'));
    if (!step(o, f.s->make_directory("tab-many") > 0) ||
        !step(o, f.s->put_multiple(src, "tab-many", "*.txt") >= 0) ||
        !step(o, f.s->get_multiple(dst, "tab-many", "*.txt") >= 0)) {
        return o;
    }
    std::map<std::string, Bytes> got;
    for (const auto& e : fs::directory_iterator(dst)) {
        got[e.path().filename().string()] = read_local(e.path().string());
    }
    check(o, got == files, std::to_string(got.size()) + " files came back, or other content");
    return o;
}

Outcome text_type(Fixture& f) {
    Outcome o;
    Bytes text;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "line " + std::to_string(i) + " of text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const std::string path = f.local("lines.txt");
    write_local(path, text);
    if (!step(o, f.s->set_file_type(ftpclient::ftpFileTypeAscii) > 0)) {
        return o;
    }
    const std::string back = f.local("lines.back");
    step(o, f.s->put_file(path, "tab-lines.txt", 0, 0) == 0) &&
        step(o, f.s->get_file(back, "tab-lines.txt", 0, 0) == 0);
    (void)f.s->set_file_type(ftpclient::ftpFileTypeImage);
    check(o, read_local(back) == text, "the text came back changed");
    return o;
}

// The server connects back to the client for each transfer (FTP's active
// mode); an SFTP session has no data connections to choose a mode for.
Outcome active_mode(Fixture& f) {
    Outcome o;
    if (!step(o, f.s->set_active_ports(-1, -1) >= 0)) {
        return o;
    }
    f.s->set_passive(false);
    const std::string back = f.local("active.back");
    step(o, f.s->put_file(f.big_path, "tab-active", 0, 0) == 0) &&
        step(o, f.s->get_file(back, "tab-active", 0, 0) == 0);
    f.s->set_passive(true);
    if (o.error == 0) {
        check(o, sha256(read_local(back)) == sha256(f.big), "SHA-256 of the active download");
    }
    return o;
}

// What the calls return is the code of the FTP reply, which SFTP sessions
// give for their own requests too, and show as the reply after each call
// (a failure shows the server's status; "no such file" is a 550).
Outcome reply_codes(Fixture& f) {
    Outcome o;
    const Bytes d(2, 'r');
    std::string home;
    if (!step(o, f.s->put_data("tab-codes", d.data(), d.size()) == 0) ||
        !step(o, f.s->current_directory(home) > 0)) {
        return o;
    }
    std::uint64_t size = 0;
    struct Call {
        const char* name;
        std::function<int()> run;
        int want;
    };
    const Call calls[] = {
        {"mkdir", [&] { return f.s->make_directory("tab-codes-dir"); }, 257},
        {"cd into it", [&] { return f.s->change_directory("tab-codes-dir"); }, 250},
        {"cd to a missing folder", [&] { return f.s->change_directory("tab-no-such-dir"); }, -1},
        {"cd back", [&] { return f.s->change_directory(home); }, 250},
        {"rename", [&] { return f.s->rename_file("tab-codes", "tab-codes-dir/moved"); }, 250},
        {"size", [&] { return f.s->file_size("tab-codes-dir/moved", size); }, 213},
        {"delete", [&] { return f.s->delete_file("tab-codes-dir/moved"); }, 250},
        {"rmdir", [&] { return f.s->remove_directory("tab-codes-dir"); }, 250},
    };
    std::string got;
    bool same = true;
    for (const Call& c : calls) {
        const int code = c.run();
        got += std::string(" ") + c.name + "=" + std::to_string(code);
        same = same && code == c.want;
        if (f.kind == "sftp") {
            const int reply = c.want > 0 ? c.want : 550;
            const char* text = c.want > 0 ? "Command okay" : "File not found";
            check(o, f.s->last_reply_code() == reply && f.s->last_reply_text() == text,
                  std::string("the reply after ") + c.name + " is " +
                      std::to_string(f.s->last_reply_code()) + " " + f.s->last_reply_text());
        }
    }
    check(o, same, "results" + got);
    return o;
}

// Calls an SFTP session refuses by itself, before any request: no server
// status stands behind them, so the reply after each is the one for a
// failure of the client's own, not the last request's (the put before each
// was answered OK).
Outcome refused_by_client(Fixture& f) {
    Outcome o;
    if (f.kind != "sftp") {
        o.error = kUnsupported;
        return o;
    }
    const std::string local = f.local("refused.get");
    fs::remove(local);
    Bytes memory;
    const Bytes small(10, 'r');
    struct Call {
        const char* name;
        std::function<bool()> fails;
        std::uint32_t want;
        bool in_stream;  // refused while a read stream is open
    };
    const Call calls[] = {
        {"get with no remote name", [&] { return f.s->get_file(local, "", 0, 0) < 0; },
         net::qnErrorInvalidFileName, false},
        {"get to memory with no remote name", [&] { return f.s->get_data("", memory) < 0; },
         net::qnErrorInvalidFileName, false},
        {"listing below a wildcard", [&] { return f.s->open_directory("tab-*/x") < 0; },
         net::qnErrorDirectoryNotFound, false},
        {"get", [&] { return f.s->get_file(local, "tab-big", 0, 0) < 0; },
         net::qnErrorConnectionOpen, true},
        {"get to memory", [&] { return f.s->get_data("tab-big", memory) < 0; },
         net::qnErrorConnectionOpen, true},
        {"put from memory",
         [&] { return f.s->put_data("tab-refused", small.data(), small.size()) < 0; },
         net::qnErrorConnectionOpen, true},
        {"write", [&] { return f.s->write(small.data(), small.size()) < 0; },
         net::qnErrorDataReadOnly, true},
    };
    for (const Call& c : calls) {
        const std::string name = std::string(c.name) + (c.in_stream ? " in a read stream" : "");
        if (!step(o, f.s->put_data("tab-refused-ok", small.data(), small.size()) == 0) ||
            (c.in_stream &&
             !step(o, f.s->open_file("tab-big", ftpclient::DataMode::Read, 0) >= 0))) {
            break;
        }
        const bool failed = c.fails();
        const std::uint32_t e = failed ? net::error_code(net::last_error()) : 0;
        check(o, e == c.want, name + " ended with " + describe(e) + ", not " + describe(c.want));
        const std::string reply = own_failure_reply_differs(f);
        check(o, reply.empty(), name + ": the reply after it is " + reply);
        if (c.in_stream) {
            step(o, f.s->close_file() >= 0);
        }
    }
    check(o, !fs::exists(local), "a refused download made its local file");
    return o;
}

Outcome missing_get(Fixture& f) {
    const std::string local = f.local("missing.get");
    fs::remove(local);
    Outcome o = failing(0, f.s->get_file(local, "tab-no-such-file", 0, 0) < 0);
    check(o, !fs::exists(local), "a failed download left a local file");
    return o;
}

Outcome missing_get_data(Fixture& f) {
    Bytes out;
    return failing(0, f.s->get_data("tab-no-such-file", out) < 0);
}

Outcome missing_size(Fixture& f) {
    std::uint64_t size = 0;
    const int r = f.s->file_size("tab-no-such-file", size);
    return failing(r, r < 0);
}

Outcome missing_delete(Fixture& f) {
    const int r = f.s->delete_file("tab-no-such-file");
    return failing(r, r < 0);
}

Outcome missing_rename(Fixture& f) {
    const int r = f.s->rename_file("tab-no-such-file", "tab-never");
    return failing(r, r < 0);
}

Outcome missing_folder(Fixture& f) {
    std::string before;
    (void)f.s->current_directory(before);
    const int r = f.s->change_directory("tab-no-such-dir");
    Outcome o = failing(r, r < 0);
    std::string after;
    (void)f.s->current_directory(after);
    check(o, after == before, "a failed change of folder moved to " + after);
    return o;
}

Outcome wrong_password(Fixture& f) {
    auto other = std::make_shared<ClientSession>();
    ftpclient::ConnectParams p = f.params;
    p.password = net::SecretString("not-the-password");
    const net::ErrorCode e = other->open(p);
    Outcome o;
    if (e == 0) {
        o.wrong = "logged in with a wrong password";
        return o;
    }
    o.error = e;
    return o;
}

// Cancels from another thread once the file being written has bytes: the
// call ends with the cancel error soon after, and the session goes on.
struct Canceller {
    Canceller(ClientSession& s, std::string watched) : s_(s), watched_(std::move(watched)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::error_code ec;
                if (fs::exists(watched_, ec) && fs::file_size(watched_, ec) > 0 && !ec) {
                    at_ = std::chrono::steady_clock::now();
                    s_.cancel();
                    fired_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~Canceller() {
        stop_ = true;
        thread_.join();
    }
    bool fired() const { return fired_; }
    std::chrono::steady_clock::time_point at() const { return at_; }

  private:
    ClientSession& s_;
    std::string watched_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::chrono::steady_clock::time_point at_{};
    std::thread thread_;
};

// Replies already on their way are read first (up to a read window, 8 MiB
// against OpenSSH), which takes a while in a debug or sanitizer build.
constexpr auto kPrompt = std::chrono::seconds(5);

// A call ended by a cancel is such a failure, wherever in the call the
// cancel was seen, and the cancel event already tells the call's own reply.
// An FTP reply is the server's last, as it stands.
std::string cancel_reply_differs(Fixture& f) {
    const std::optional<std::pair<int, std::string>> told = std::exchange(f.reply_at_cancel, {});
    if (const std::string after = own_failure_reply_differs(f); !after.empty()) {
        return "the reply after the cancel is " + after;
    }
    if (f.kind == "sftp" && told &&
        (told->first != 502 || told->second != "Unrecognized command")) {
        return "the cancel event saw the reply " + std::to_string(told->first) + " " + told->second;
    }
    return {};
}

void check_after_cancel(Fixture& f, Outcome& o, const Canceller& c) {
    const std::string reply = cancel_reply_differs(f);
    check(o, reply.empty(), reply);
    const auto late = std::chrono::steady_clock::now() - c.at();
    o.note = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()) +
             " ms after the cancel, ";
    check(o, c.fired(), "the transfer ended before it could be cancelled");
    check(o, !c.fired() || late < kPrompt,
          "returned " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()) +
              " ms after the cancel");
    check(o, has_event(f, net::EventCancel), "no cancel event");
    // The session goes on with the next call.
    std::uint64_t size = 0;
    check(o, f.s->file_size("tab-big", size) > 0 && size == f.big.size(),
          "the session is not usable after a cancel");
}

Outcome cancel_download(Fixture& f) {
    const std::string target = f.local("cancel.get");
    const std::string part = ftpclient::partial_name(target);
    fs::remove(target);
    fs::remove(part);
    f.events.clear();
    Outcome o;
    {
        Canceller c(*f.s, part);
        const int r = f.s->get_file(target, "tab-cancel", ftpclient::ftpTransferKeepPartial, 0);
        o = failing(r, r < 0);
        check_after_cancel(f, o, c);
    }
    check(o, !fs::exists(target), "a cancelled download reached its target");
    std::error_code ec;
    check(o, fs::file_size(part, ec) < f.large_size, "the kept part is the whole file");
    return o;
}

Outcome cancel_upload(Fixture& f) {
    f.events.clear();
    Outcome o;
    {
        Canceller c(*f.s, f.server_dir + "/tab-cancel-up");
        const int r = f.s->put_file(f.large_path, "tab-cancel-up", 0, 0);
        o = failing(r, r < 0);
        check_after_cancel(f, o, c);
    }
    std::uint64_t size = 0;
    check(o, f.s->file_size("tab-cancel-up", size) < 0 || size < f.large_size,
          "a cancelled upload left the whole file");
    return o;
}

// A cancel while a stream is open: the next reads or writes end with it
// (a read may first hand over what is already held), the close reports it
// and spends it.
Outcome cancel_stream(Fixture& f) {
    Outcome o;
    Bytes block(64 * 1024, 'w');
    for (const bool reading : {true, false}) {
        const std::string where = reading ? "read: " : "write: ";
        f.events.clear();
        const int opened =
            reading ? f.s->open_file("tab-cancel", ftpclient::DataMode::Read, 0)
                    : f.s->open_file("tab-cancel-stream", ftpclient::DataMode::Write, 0);
        if (!step(o, opened >= 0)) {
            return o;
        }
        const auto move = [&] {
            return reading ? f.s->read(block.data(), block.size())
                           : f.s->write(block.data(), block.size());
        };
        step(o, move() > 0);
        f.s->cancel();
        std::uint32_t e = 0;
        for (int i = 0; i < 3 && e == 0; ++i) {
            if (move() <= 0) {
                e = net::error_code(net::last_error());
            }
        }
        check(o, e == net::qnErrorOperationCanceled,
              where + "went on with " + describe(e) + " after the cancel");
        const int closed = f.s->close_file();
        const std::uint32_t ce = closed < 0 ? net::error_code(net::last_error()) : 0;
        check(o, ce == net::qnErrorOperationCanceled,
              where + "the close ended with " + describe(ce) + ", not the cancel");
        const std::string reply = cancel_reply_differs(f);
        check(o, reply.empty(), where + reply);
        check(o, has_event(f, net::EventCancel), where + "no cancel event");
        Bytes head;
        check(o, f.s->get_data("tab-big", head, 1000) == 0 &&
                     head == Bytes(f.big.begin(), f.big.begin() + 1000),
              where + "the call after it failed");
    }
    return o;
}

// A cancel asked for before a call (by another thread, or by the host
// between two calls) stops that call as one during it would, and is spent
// by it: the call after it goes on. A download stopped so has fetched
// nothing and leaves nothing on the disk: no NAME.part when partial data is
// kept, and one that was there before (to be continued, or started afresh)
// as it was.
Outcome cancel_before_call(Fixture& f) {
    Outcome o;
    const std::string target = f.local("pending.get");
    const std::string kept = f.local("pending-kept.get");
    const Bytes kept_part(f.big.begin(), f.big.begin() + 1000);
    fs::remove(ftpclient::partial_name(target));
    fs::remove(kept);
    write_local(ftpclient::partial_name(kept), kept_part);
    const auto kept_time = fs::last_write_time(ftpclient::partial_name(kept));
    const std::string many_in = f.local("pending-in");
    const std::string many_out = f.local("pending-out");
    fs::remove_all(many_out);
    fs::create_directories(many_out);
    fs::create_directories(many_in);
    write_local(many_in + "/pending-one.txt", Bytes(100, 'q'));
    const Bytes small(100, 'q');
    Bytes memory;
    const auto error_of = [](bool ok) {
        return ok ? 0u : static_cast<std::uint32_t>(net::error_code(net::last_error()));
    };
    const std::pair<const char*, std::function<std::uint32_t()>> calls[] = {
        {"get a file", [&] { return error_of(f.s->get_file(target, "tab-big", 0, 0) == 0); }},
        {"get keeping partial data",
         [&] {
             return error_of(
                 f.s->get_file(target, "tab-big", ftpclient::ftpTransferKeepPartial, 0) == 0);
         }},
        {"resume from NAME.part",
         [&] {
             return error_of(f.s->get_file(kept, "tab-big", ftpclient::ftpTransferKeepPartial,
                                           kept_part.size()) == 0);
         }},
        {"get afresh over NAME.part",
         [&] {
             return error_of(
                 f.s->get_file(kept, "tab-big", ftpclient::ftpTransferKeepPartial, 0) == 0);
         }},
        {"put a file",
         [&] { return error_of(f.s->put_file(f.big_path, "tab-pending-up", 0, 0) == 0); }},
        {"get to memory", [&] { return error_of(f.s->get_data("tab-big", memory) == 0); }},
        {"put from memory",
         [&] {
             return error_of(f.s->put_data("tab-pending-up", small.data(), small.size()) == 0);
         }},
        {"open a listing",
         [&] {
             const std::uint32_t e = error_of(f.s->open_directory("") >= 0);
             (void)f.s->close_directory();
             return e;
         }},
        {"open a stream",
         [&] {
             const std::uint32_t e =
                 error_of(f.s->open_file("tab-big", ftpclient::DataMode::Read, 0) >= 0);
             if (e == 0) {
                 (void)f.s->close_file();
             }
             return e;
         }},
        {"size of a file",
         [&] {
             std::uint64_t size = 0;
             return error_of(f.s->file_size("tab-big", size) > 0);
         }},
        {"make a folder", [&] { return error_of(f.s->make_directory("tab-pending-dir") > 0); }},
        {"change folder", [&] { return error_of(f.s->change_directory("tab-pending-dir") > 0); }},
        {"get by mask", [&] { return error_of(f.s->get_multiple(many_out, "", "tab-big") == 0); }},
        {"put by mask", [&] { return error_of(f.s->put_multiple(many_in, "", "*.txt") == 0); }},
    };
    // The download's local file while the cancel is told: none is made.
    bool made_at_cancel = false;
    f.on_event = [&](std::uint32_t event) {
        made_at_cancel = made_at_cancel || (event == net::EventCancel &&
                                            fs::exists(ftpclient::partial_name(target)));
    };
    for (const auto& [name, call] : calls) {
        // A request the server answers with success first, so that the reply
        // after the cancel cannot be one left from an earlier failure.
        if (!step(o, f.s->put_data("tab-pending-ok", small.data(), small.size()) == 0)) {
            break;
        }
        f.events.clear();
        f.s->cancel();
        const std::uint32_t e = call();
        check(o, e == net::qnErrorOperationCanceled,
              std::string(name) + " ended with " + describe(e) + ", not the cancel");
        check(o, has_event(f, net::EventCancel), std::string(name) + ": no cancel event");
        const std::string reply = cancel_reply_differs(f);
        check(o, reply.empty(), std::string(name) + ": " + reply);
        std::uint64_t size = 0;
        check(o, f.s->file_size("tab-big", size) > 0 && size == f.big.size(),
              std::string(name) + ": the call after it failed");
    }
    f.on_event = {};
    std::uint64_t size = 0;
    check(o, !fs::exists(target), "a cancelled download reached its target");
    check(o, !made_at_cancel && !fs::exists(ftpclient::partial_name(target)),
          "a cancelled download that fetched nothing made NAME.part");
    check(o, !fs::exists(kept), "a cancelled resume reached its target");
    check(o, read_local(ftpclient::partial_name(kept)) == kept_part &&
                 fs::last_write_time(ftpclient::partial_name(kept)) == kept_time,
          "a cancelled download changed the NAME.part that was there");
    check(o, fs::is_empty(many_out), "a cancelled download by mask brought a file");
    check(o, f.s->file_size("tab-pending-up", size) < 0, "a cancelled upload made its file");
    check(o, f.s->file_size("pending-one.txt", size) < 0, "a cancelled upload by mask made a file");
    ftpclient::DirectoryEntry e;
    check(o, f.s->file_status("tab-pending-dir", e) != 1, "a cancelled call made its folder");
    return o;
}

// Five files by mask, cancelled while the second one is under way: at its
// begin event, or once its last byte is counted (a cancel the transfer
// itself may no longer see). The call ends cancelled, the first file is
// whole, none after the second is touched, and the folder is the one the
// call started in.
Outcome cancel_by_mask(Fixture& f) {
    Outcome o;
    const std::string src = f.local("five");
    fs::remove_all(src);
    fs::create_directories(src);
    std::vector<std::pair<std::string, Bytes>> files;
    for (unsigned i = 0; i < 5; ++i) {
        files.emplace_back("five" + std::to_string(i) + ".txt", random_bytes(20000 + i, 60 + i));
        write_local(src + "/" + files.back().first, files.back().second);
    }
    if (!step(o, f.s->make_directory("tab-five") > 0) ||
        !step(o, f.s->put_multiple(src, "tab-five", "*.txt") == 0)) {
        return o;
    }
    std::string home;
    (void)f.s->current_directory(home);
    int pass = 0;
    for (const bool upload : {false, true}) {
        for (const bool at_last_byte : {false, true}) {
            const std::string where = std::string(upload ? "put" : "get") +
                                      (at_last_byte ? " at the last byte" : " at the begin") + ": ";
            const std::string dst = f.local("five-back" + std::to_string(pass));
            const std::string remote = "tab-five-up" + std::to_string(pass);
            ++pass;
            fs::remove_all(dst);
            fs::create_directories(dst);
            if (upload && !step(o, f.s->make_directory(remote) > 0)) {
                return o;
            }
            const std::uint32_t begin = upload ? net::EventPutFile : net::EventGetFile;
            int begins = 0;
            bool fired = false;
            f.events.clear();
            f.on_event = [&](std::uint32_t event) {
                if (fired) {
                    return;
                }
                if (event == begin) {
                    ++begins;
                }
                if (begins != 2) {
                    return;
                }
                ftpclient::TransferStatus st;
                (void)f.s->statistics(st);
                if ((!at_last_byte && event == begin) ||
                    (at_last_byte && event == net::EventProgress && st.file_size != 0 &&
                     st.bytes_copied >= st.file_size)) {
                    fired = true;
                    f.s->cancel();
                }
            };
            const int r = upload ? f.s->put_multiple(src, remote, "*.txt")
                                 : f.s->get_multiple(dst, "tab-five", "*.txt");
            const std::uint32_t e = r < 0 ? net::error_code(net::last_error()) : 0;
            f.on_event = {};
            check(o, fired, where + "the second file never began");
            check(o, e == net::qnErrorOperationCanceled,
                  where + "ended with " + describe(e) + ", not the cancel");
            check(o, has_event(f, net::EventCancel), where + "no cancel event");
            const std::string reply = cancel_reply_differs(f);
            check(o, reply.empty(), where + reply);
            std::uint64_t size = 0;
            if (upload) {
                check(o, f.s->file_size(remote + "/" + files[0].first, size) > 0 &&
                             size == files[0].second.size(),
                      where + "the first file is not whole");
            } else {
                check(o, read_local(dst + "/" + files[0].first) == files[0].second,
                      where + "the first file is not whole");
            }
            for (std::size_t i = 2; i < files.size(); ++i) {
                const bool there = upload ? f.s->file_size(remote + "/" + files[i].first, size) > 0
                                          : fs::exists(dst + "/" + files[i].first);
                check(o, !there, where + files[i].first + " came after the cancel");
            }
            std::string now;
            (void)f.s->current_directory(now);
            check(o, now == home, where + "left in " + now);
        }
    }
    return o;
}

// Which kinds of server expect something else than success.
using Expectations = std::map<std::string, std::uint32_t>;

struct Row {
    const char* name;
    Outcome (*run)(Fixture&);
    std::uint32_t expected;  // for every kind not named below
    Expectations differs;
};

// clang-format off
// An FTP server answers a missing name with 550, which the engine reports
// as qnErrorAccessDenied (the reply cannot tell "missing" from "refused");
// SIZE alone is known to mean the file. SFTP has a status for each.
const Expectations kFtp550 = {{"vsftpd", net::qnErrorAccessDenied},
                              {"quillftpd", net::qnErrorAccessDenied}};
const Row kRows[] = {
    {"put and get a file",          put_and_get,       0, {}},
    {"memory both ways",            memory_both_ways,  0, {}},
    {"streams write append read",   streams,           0, {}},
    {"listing with a wildcard",     wildcard_listing,  0, {}},
    {"modification time",           times,             0, {}},
    {"file status",                 status_of_file,    0, {}},
    {"rename and remove",           rename_and_remove, 0, {}},
    {"make and remove a folder",    folders,           0, {}},
    {"permissions set",             permissions_set,   0, {}},
    // quillftpd lists every file as 0666 (0444 read-only).
    {"permissions read back",       permissions_read,  0, {{"quillftpd", kUnsupported}}},
    {"resumed download",            resume_download,   0, {}},
    {"resumed upload",              resume_upload,     0, {}},
    {"appended upload",             append_upload,     0, {}},
    {"listing of names only",       names_only,        0, {}},
    {"verified transfers",          verified,          0, {}},
    {"several files by mask",       by_mask,           0, {}},
    {"text type both ways",         text_type,         0, {}},
    {"active data connections",     active_mode,       0, {{"sftp", kUnsupported}}},
    {"results of file operations",  reply_codes,       0, {}},
    {"refused before any request",  refused_by_client, 0, {{"vsftpd", kUnsupported},
                                                           {"quillftpd", kUnsupported}}},
    {"missing file: get",           missing_get,       net::qnErrorFileNotFound, kFtp550},
    {"missing file: get to memory", missing_get_data,  net::qnErrorFileNotFound, kFtp550},
    {"missing file: size",          missing_size,      net::qnErrorFileNotFound, {}},
    {"missing file: delete",        missing_delete,    net::qnErrorFileNotFound, kFtp550},
    {"missing file: rename",        missing_rename,    net::qnErrorFileNotFound, kFtp550},
    {"missing folder: change",      missing_folder,    net::qnErrorDirectoryNotFound, kFtp550},
    {"wrong password",              wrong_password,    net::qnErrorAuthenticationFailed, {}},
    {"cancelled download",          cancel_download,   net::qnErrorOperationCanceled, {}},
    {"cancelled upload",            cancel_upload,     net::qnErrorOperationCanceled, {}},
    {"cancel before a call",        cancel_before_call, 0, {}},
    {"cancel during file 2 of 5",   cancel_by_mask,    0, {}},
    {"cancel during a stream",      cancel_stream,     0, {}},
};
// clang-format on

bool unsupported(std::uint32_t e) {
    return e == net::qnErrorFeatureNotSupported || e == net::qnErrorOperationNotSupported;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: engine_table KIND HOST PORT USER WORK_DIR SERVER_DIR\n");
        return 2;
    }
    sftp::install_secure_shell();
    if (!ftpclient::client_library().Initialise(nullptr)) {
        return 2;
    }
    Fixture f;
    f.kind = argv[1];
    f.params.host = argv[2];
    f.params.port = std::atoi(argv[3]);
    f.params.user = argv[4];
    if (const char* pw = std::getenv("ENGINE_TABLE_PASSWORD")) {
        f.params.password = net::SecretString(pw);
    }
    f.params.timeout_seconds = 15;
    if (f.kind == "sftp") {
        f.params.options = ftpclient::ftpOptionSecureShell;
    } else {
        f.params.options = ftpclient::ftpOptionPassive;
    }
    f.work = argv[5];
    f.server_dir = argv[6];
    fs::create_directories(f.work);
    f.big = random_bytes(3 * 1024 * 1024 + 77, 1);
    f.big_path = f.local("big");
    write_local(f.big_path, f.big);

    f.s = std::make_shared<ClientSession>();
    f.s->set_events([&f](std::uint32_t event, std::uint32_t) {
        f.events.push_back(event);
        if (event == net::EventCancel) {
            f.reply_at_cancel.emplace(f.s->last_reply_code(), f.s->last_reply_text());
        }
        if (f.on_event) {
            f.on_event(event);
        }
    });
    if (const net::ErrorCode e = f.s->open(f.params); e != 0) {
        std::printf("FAIL connect and log in: error %u\n", e);
        return 1;
    }
    std::string home;
    if (f.s->current_directory(home) < 0 || home.empty()) {
        std::printf("FAIL connect and log in: no current folder\n");
        return 1;
    }
    std::printf("ok   connect and log in (%s)\n", home.c_str());
    {
        const Bytes large = random_bytes(64u * 1024 * 1024, 9);
        f.large_path = f.local("large");
        f.large_size = large.size();
        write_local(f.large_path, large);
        if (f.s->put_data("tab-cancel", large.data(), large.size()) != 0) {
            std::printf("FAIL setting up the cancel rows: error %u\n", net::last_error());
            return 1;
        }
    }

    int failed = 0;
    for (const Row& row : kRows) {
        const auto it = row.differs.find(f.kind);
        const std::uint32_t want = it != row.differs.end() ? it->second : row.expected;
        const auto started = std::chrono::steady_clock::now();
        Outcome got = row.run(f);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        const std::uint32_t seen = unsupported(got.error) ? kUnsupported : got.error;
        if (seen == want && got.wrong.empty()) {
            std::printf("ok   %s: %s (%s%lld ms)\n", row.name, describe(want).c_str(),
                        got.note.c_str(), static_cast<long long>(ms));
            continue;
        }
        ++failed;
        std::printf("FAIL %s: expected %s, got %s%s%s\n", row.name, describe(want).c_str(),
                    describe(got.error).c_str(), got.wrong.empty() ? "" : "; ",
                    got.wrong.c_str());
    }
    f.s->close();
    std::printf("%d of %zu rows differ\n", failed, std::size(kRows));
    return failed == 0 ? 0 : 1;
}
