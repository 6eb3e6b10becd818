// Test fixture: a scratch folder, a dispatcher that runs the thread's jobs,
// and a callback that records every event as a line of text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netfoundation/dispatcher.h"
#include "packrill/packrill.h"

namespace quill::packrill::testing {

namespace fs = std::filesystem;

class Recorder : public iZipCallBack {
public:
    std::vector<std::string> events;
    bool done = false;
    int code = -1;

    // Answers the caller gives.
    std::vector<std::int32_t> overwrite_answers;  // used in turn; default zipDoNotOverwrite
    std::vector<std::string> passwords;           // used in turn; cancel when exhausted
    bool apply_to_all = false;
    std::string cancel_on_file;                   // cancel in ZippedFile/UnzippedFile at this name
    std::uint64_t read_total = 0, read_members = 0;
    bool read_has_comment = false;

    void OverwriteRequest(const std::string& FileName, std::int32_t& Answer) override;
    void PasswordRequest(const std::string& ForFile, std::string& Password, bool WasInvalid,
                         bool& ApplyToAll, bool& Cancel) override;
    void ReadComplete64(std::int32_t ErrorCode, bool HasComment, std::uint64_t CompressedSize,
                        std::uint64_t TotalSize, std::uint64_t NumMembers,
                        std::int32_t CompressionFactor) override;
    void ReadFile(const std::string& FileName, std::int32_t Size, std::int32_t CompressedSize,
                  std::int32_t CompressionFactor, tDate FileDate, std::int32_t CRC,
                  bool Encrypted) override;
    void UnzipComplete(std::int32_t ErrorCode) override;
    void UnzippedFile(const std::string& FileName, bool& Cancel) override;
    void UnzipMessage(const std::string& Msg) override;
    void ZipComplete(std::int32_t ErrorCode) override;
    void ZippedFile(const std::string& FileName, bool& Cancel) override;
    void ZipMessage(const std::string& Msg) override;

    // Events of one kind ("ZippedFile", "PasswordRequest", ...), without the kind.
    std::vector<std::string> of(const std::string& kind) const;

private:
    std::size_t next_answer_ = 0;
    std::size_t next_password_ = 0;
};

class PackrillTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps the thread's dispatcher until `r` saw its completion callback.
    void run_until_done(Recorder& r);
    // Queues a job through `start` and runs it to its end.
    std::shared_ptr<Recorder> zip(tZipInfo info);
    std::shared_ptr<Recorder> unzip(tUnzipInfo info);
    std::shared_ptr<Recorder> list(const std::string& archive);

    fs::path path(const std::string& rel) const { return root_ / rel; }
    void write(const std::string& rel, const std::string& content);
    std::string read(const std::string& rel) const;
    static std::string read_file(const fs::path& p);
    // Runs a shell command; returns its exit status, output in `out`.
    static int run(const std::string& command, std::string* out = nullptr);
    static std::string quote(const fs::path& p);

    fs::path root_;
    std::unique_ptr<net::Dispatcher> dispatcher_;
    cZipFile zipper_;
};

}  // namespace quill::packrill::testing
