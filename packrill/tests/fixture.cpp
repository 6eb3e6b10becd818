#include "packrill/tests/fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace quill::packrill::testing {

void Recorder::OverwriteRequest(const std::string& FileName, std::int32_t& Answer) {
    events.push_back("OverwriteRequest " + FileName + " " + std::to_string(Answer));
    if (next_answer_ < overwrite_answers.size()) {
        Answer = overwrite_answers[next_answer_++];
    }
}

void Recorder::PasswordRequest(const std::string& ForFile, std::string& Password, bool WasInvalid,
                               bool& ApplyToAll, bool& Cancel) {
    events.push_back("PasswordRequest " + ForFile + (WasInvalid ? " invalid" : " first"));
    if (next_password_ < passwords.size()) {
        Password = passwords[next_password_++];
        ApplyToAll = apply_to_all;
    } else {
        Cancel = true;
    }
}

void Recorder::ReadComplete64(std::int32_t ErrorCode, bool HasComment, std::uint64_t,
                              std::uint64_t TotalSize, std::uint64_t NumMembers, std::int32_t) {
    events.push_back("ReadComplete " + std::to_string(ErrorCode));
    read_total = TotalSize;
    read_members = NumMembers;
    read_has_comment = HasComment;
    code = ErrorCode;
    done = true;
}

void Recorder::ReadFile(const std::string& FileName, std::int32_t Size, std::int32_t, std::int32_t,
                        tDate, std::int32_t, bool Encrypted) {
    events.push_back("ReadFile " + FileName + " " + std::to_string(Size) +
                     (Encrypted ? " encrypted" : ""));
}

void Recorder::UnzipComplete(std::int32_t ErrorCode) {
    events.push_back("UnzipComplete " + std::to_string(ErrorCode));
    code = ErrorCode;
    done = true;
}

void Recorder::UnzippedFile(const std::string& FileName, bool& Cancel) {
    events.push_back("UnzippedFile " + FileName);
    Cancel = !cancel_on_file.empty() && FileName == cancel_on_file;
}

void Recorder::UnzipMessage(const std::string& Msg) {
    events.push_back("UnzipMessage " + Msg);
}

void Recorder::ZipComplete(std::int32_t ErrorCode) {
    events.push_back("ZipComplete " + std::to_string(ErrorCode));
    code = ErrorCode;
    done = true;
}

void Recorder::ZippedFile(const std::string& FileName, bool& Cancel) {
    events.push_back("ZippedFile " + FileName);
    Cancel = !cancel_on_file.empty() && FileName == cancel_on_file;
}

void Recorder::ZipMessage(const std::string& Msg) {
    events.push_back("ZipMessage " + Msg);
}

std::vector<std::string> Recorder::of(const std::string& kind) const {
    std::vector<std::string> out;
    const std::string prefix = kind + " ";
    for (const auto& e : events) {
        if (e.rfind(prefix, 0) == 0) {
            out.push_back(e.substr(prefix.size()));
        }
    }
    return out;
}

void PackrillTest::SetUp() {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("packrill-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
    dispatcher_ = std::make_unique<net::Dispatcher>();
    set_thread_dispatcher(dispatcher_.get());
}

void PackrillTest::TearDown() {
    set_thread_dispatcher(nullptr);
    dispatcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void PackrillTest::run_until_done(Recorder& r) {
    // pump() waits out its time-out after running what is pending: run the
    // due tick first so that a finished job costs no wait.
    dispatcher_->run_pending();
    for (int i = 0; i < 200 && !r.done; ++i) {
        dispatcher_->pump(net::Timeout::milliseconds(50));
    }
    ASSERT_TRUE(r.done) << "the job never completed";
}

std::shared_ptr<Recorder> PackrillTest::zip(tZipInfo info) {
    auto r = std::make_shared<Recorder>();
    EXPECT_TRUE(zipper_.ZipFiles(info, r));
    run_until_done(*r);
    return r;
}

std::shared_ptr<Recorder> PackrillTest::unzip(tUnzipInfo info) {
    auto r = std::make_shared<Recorder>();
    EXPECT_TRUE(zipper_.UnzipFiles(info, r));
    run_until_done(*r);
    return r;
}

std::shared_ptr<Recorder> PackrillTest::list(const std::string& archive) {
    auto r = std::make_shared<Recorder>();
    EXPECT_TRUE(zipper_.ReadZipFile(archive, r));
    run_until_done(*r);
    return r;
}

void PackrillTest::write(const std::string& rel, const std::string& content) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string PackrillTest::read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string PackrillTest::read(const std::string& rel) const {
    return read_file(root_ / rel);
}

int PackrillTest::run(const std::string& command, std::string* out) {
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return -1;
    }
    std::array<char, 4096> buf{};
    std::string text;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
        text.append(buf.data(), n);
    }
    const int status = ::pclose(p);
    if (out) {
        *out = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PackrillTest::quote(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string()) {
        if (c == '\'') {
            s += "'\\''";
        } else {
            s += c;
        }
    }
    return s + "'";
}

}  // namespace quill::packrill::testing
