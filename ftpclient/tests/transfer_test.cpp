// Data connections against a scripted server: passive replies that point
// elsewhere, active mode, restart refusals, early closes, empty transfers,
// memory transfers, verification chains and names from listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ftpclient/tests/session_fixture.h"

namespace quill::ftpclient::testing {
namespace {

namespace fs = std::filesystem;

class Transfer : public LocalFolderTest {};

const std::string kPayload = [] {
    std::string s;
    for (int i = 0; i < 70000; ++i)
        s.push_back(static_cast<char>((i * 7919) & 0xFF));
    return s;
}();

TEST_F(Transfer, PassiveReplyNamingAnotherHostUsesTheServer) {
    // A public address the client must not be sent to, and the format
    // without parentheses.
    FakeServer server(
        "220 hi",
        with_login({
            {"PASV", "227 Entering Passive Mode (203,0,113,9,{port_hi_lo})", Action::Passive},
            {"RETR", "150 Here it comes", Action::SendData, kPayload, "226 Done"},
            {"PASV", "227 Entering Passive Mode 10,1,2,3,{port_hi_lo}", Action::Passive},
            {"RETR", "150 Here it comes", Action::SendData, "small", "226 Done"},
        }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(s->get_data("file.bin", got), 0) << net::error_text();
    EXPECT_EQ(std::string(got.begin(), got.end()), kPayload);
    ASSERT_EQ(s->get_data("small.bin", got), 0) << net::error_text();
    EXPECT_EQ(std::string(got.begin(), got.end()), "small");
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST_F(Transfer, ActiveModeBothWays) {
    FakeServer server("220 hi", with_login({
                                    {"PORT", "200 PORT ok", Action::Active},
                                    {"STOR", "150 Send it", Action::ReceiveData, "", "226 Stored"},
                                    {"PORT", "200 PORT ok", Action::Active},
                                    {"RETR", "150 Here", Action::SendData, kPayload, "226 Done"},
                                }));
    auto s = open_session(server, 0);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->passive());
    write(path("up.bin"), kPayload);
    ASSERT_EQ(s->put_file(path("up.bin"), "up.bin", 0, 0), 0) << net::error_text();
    ASSERT_EQ(s->get_file(path("down.bin"), "down.bin", 0, 0), 0) << net::error_text();
    EXPECT_EQ(read(path("down.bin")), kPayload);
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_EQ(server.received(), kPayload);
}

TEST_F(Transfer, RestartRefusedSendsNoRetr) {
    FakeServer server("220 hi", with_login({
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"REST", "502 REST not implemented"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    write(path("part.bin"), "abc");
    EXPECT_EQ(s->get_file(path("part.bin"), "f.bin", 0, 3), -1);
    EXPECT_EQ(last(), net::qnErrorOperationNotSupported);
    EXPECT_EQ(read(path("part.bin")), "abc");
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_TRUE(server.commands_named("RETR").empty());
}

// Each receive of a transfer goes to another place in its block; data that
// arrives in pieces of odd sizes must still land whole and in order, in a
// file and in memory.
TEST_F(Transfer, DataInPiecesOfOddSizesLandsWhole) {
    const std::string payload = kPayload + kPayload.substr(0, 12345);
    for (const std::size_t piece : {1000u, 4095u, 4097u, 6000u, 8193u}) {
        SCOPED_TRACE(piece);
        std::vector<Step> steps = {
            {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
            {"RETR", "150 Here", Action::SendData, payload, "226 Done"},
            {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
            {"RETR", "150 Here", Action::SendData, payload, "226 Done"},
        };
        steps[1].piece = steps[3].piece = piece;
        FakeServer server("220 hi", with_login(steps));
        auto s = open_session(server);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->get_file(path("pieces.bin"), "pieces.bin", 0, 0), 0) << net::error_text();
        EXPECT_TRUE(read(path("pieces.bin")) == payload);
        std::vector<std::uint8_t> got;
        ASSERT_EQ(s->get_data("pieces.bin", got), 0) << net::error_text();
        EXPECT_TRUE(std::string(got.begin(), got.end()) == payload);
        s->close();
        EXPECT_TRUE(server.finish());
    }
}

TEST_F(Transfer, EarlyCloseWithFailureKeepsTheExistingFile) {
    FakeServer server("220 hi", with_login({
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"RETR", "150 Here", Action::SendData, kPayload.substr(0, 1000),
                                     "426 Connection closed; transfer aborted"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    write(path("keep.bin"), "precious");
    EXPECT_EQ(s->get_file(path("keep.bin"), "f.bin", 0, 0), -1);
    EXPECT_EQ(last(), net::qnErrorOperationCanceled);
    EXPECT_EQ(read(path("keep.bin")), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST_F(Transfer, CompletionWithoutDataGivesAnEmptyFile) {
    FakeServer server("220 hi", with_login({
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"RETR", "150 Here", Action::SendData, "", "226 Done"},
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"RETR", "226 Nothing to send"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->get_file(path("empty.bin"), "empty.bin", 0, 0), 0) << net::error_text();
    EXPECT_TRUE(fs::exists(path("empty.bin")));
    EXPECT_EQ(fs::file_size(path("empty.bin")), 0u);
    // A 226 straight away (no data connection used) is returned as the result.
    EXPECT_EQ(s->get_file(path("other.bin"), "other.bin", 0, 0), 226);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST_F(Transfer, UploadFromMemoryAndTextLineEnds) {
    FakeServer server("220 hi",
                      with_login({
                          {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                          {"STOR", "150 Send", Action::ReceiveData, "", "226 Stored"},
                          {"TYPE", "200 Type A"},
                          {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                          {"RETR", "150 Here", Action::SendData, "one\r\ntwo\r\nthree", "226 Done"},
                      }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->put_data("mem.bin", kPayload.data(), kPayload.size()), 0) << net::error_text();
    ASSERT_EQ(s->set_file_type(ftpFileTypeAscii), 200);
    ASSERT_EQ(s->open_file("lines.txt", DataMode::Read, 0), 150);
    char line[64];
    // Text reads return one line at a time, with the local line end.
    EXPECT_EQ(s->read(line, sizeof line), 4);
    EXPECT_EQ(std::string(line, 4), "one\n");
    EXPECT_EQ(s->read(line, sizeof line), 4);
    EXPECT_EQ(s->read(line, sizeof line), 5);
    EXPECT_EQ(std::string(line, 5), "three");
    EXPECT_EQ(s->read(line, sizeof line), 0);
    EXPECT_EQ(s->close_file(), 226);
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_EQ(server.received(), kPayload);
}

TEST_F(Transfer, VerifyFallsFromMd5ToCrcToSize) {
    write(path("v.bin"), "hello world");
    FakeServer server("220 hi", with_login({
                                    {"XMD5", "250 5EB63BBBE01EEED093CB22BB8F5ACDC3"},
                                    {"XMD5", "502 not here"},
                                    {"XCRC", "250 D4A1185"},
                                    {"XCRC", "250 0D4A1185"},
                                    {"XCRC", "250 DEADBEEF"},
                                    {"SIZE", "213 11"},
                                    {"SIZE", "213 12"},
                                }));
    server.set_stock("FEAT", "211-Features\r\n SIZE\r\n XCRC\r\n XMD5\r\n211 End");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", 0), 1);
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", ftpVerifyMD5), 0);
    EXPECT_EQ(last(), net::qnErrorFeatureNotSupported);
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", 0), 1);  // XCRC now
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", 0), 1) << "a zero-padded CRC is the same CRC";
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", 0), 0);
    EXPECT_EQ(last(), net::qnErrorFileChecksumMismatch);
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", ftpVerifySize), 1);
    EXPECT_EQ(s->verify_file(path("v.bin"), "v.bin", ftpVerifySize), 0);
    EXPECT_EQ(last(), net::qnErrorFileSizeMismatch);
    EXPECT_EQ(s->verify_file(path("missing"), "v.bin", 0), 0);
    EXPECT_EQ(last(), net::qnErrorFileNotFound);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST_F(Transfer, NamesFromAListingNeverLeaveTheLocalFolder) {
    const std::string listing =
        "-rw-r--r-- 1 a b 5 Mar 15 09:30 good.txt\r\n"
        "-rw-r--r-- 1 a b 5 Mar 15 09:30 ../evil.txt\r\n";
    FakeServer server("220 hi", with_login({
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"LIST", "150 Listing", Action::SendData, listing, "226 Done"},
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"RETR", "150 Here", Action::SendData, "good!", "226 Done"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    fs::create_directories(path("into"));
    EXPECT_EQ(s->get_multiple(path("into"), "", "*.txt"), -1);
    EXPECT_EQ(last(), net::qnErrorInvalidFileName);
    EXPECT_EQ(read(path("into/good.txt")), "good!");
    EXPECT_FALSE(fs::exists(path("evil.txt")));
    s->close();
    server.finish();
}

TEST_F(Transfer, ListingEntriesOneByOneAndRaw) {
    std::string listing = "total 3\r\n";
    listing += "drwxr-xr-x 2 a b 4096 Mar 15 09:30 dir\r\n";
    listing += "-rw-r--r-- 1 a b 7 Mar 15 09:30 " + std::string(3000, 'x') + "\r\n";
    listing += "garbage that is no entry\r\n";
    listing += "-rw-r--r-- 1 a b 12 Mar 15 09:30 last.txt";  // no final line end
    FakeServer server("220 hi",
                      with_login({
                          {"TYPE", "200 Type A"},
                          {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                          {"LIST", "150 Listing", Action::SendData, listing, "226 Done"},
                          {"TYPE", "200 Type I"},
                          {"TYPE", "200 Type A"},
                          {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                          {"NLST", "150 Names", Action::SendData, "a\r\nb\r\n", "226 Done"},
                          {"TYPE", "200 Type I"},
                      }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->open_directory(""), 150);
    DirectoryEntry e;
    std::vector<std::string> names;
    while (s->next_entry(e) == 1)
        names.push_back(e.name);
    EXPECT_EQ(last(), net::qnErrorEndOfDirectory);
    EXPECT_EQ(s->close_directory(), 226);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "dir");
    EXPECT_LT(names[1].size(), kListingLineCapacity);
    EXPECT_EQ(names[2], "last.txt");
    // The entries stay for a second pass.
    ASSERT_EQ(s->first_entry(e), 1);
    EXPECT_EQ(e.name, "dir");
    std::string raw;
    EXPECT_EQ(s->raw_listing("", ftpListNameOnly, raw, 3), 2);
    EXPECT_EQ(raw, "a\r");
    EXPECT_EQ(s->current_type(), ftpFileTypeImage);
    std::string tiny;
    EXPECT_EQ(s->raw_listing("", 0, tiny, 1), -1);
    EXPECT_EQ(last(), net::qnErrorBufferTooSmall);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST_F(Transfer, VmsNameThatWrapsIsJoinedWithItsDetails) {
    const std::string listing =
        "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;3\r\n"
        "                    2  15-MAR-2024 10:20 [STAFF,CLERK] (RWED,RWED,RE,)\r\n"
        "SHORT.TXT;1   1  1-JAN-2024 00:00 [STAFF,CLERK] (RWED,RWED,RE,)\r\n";
    FakeServer server("220 hi", with_login({
                                    {"TYPE", "200 Type A"},
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"LIST", "150 Listing", Action::SendData, listing, "226 Done"},
                                    {"TYPE", "200 Type I"},
                                }));
    server.set_stock("SYST", "215 VMS system");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->open_directory(""), 150);
    std::vector<DirectoryEntry> got;
    DirectoryEntry e;
    while (s->next_entry(e) == 1)
        got.push_back(e);
    EXPECT_EQ(s->close_directory(), 226);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT");
    EXPECT_EQ(got[0].version, 3u);
    EXPECT_EQ(got[0].size, 1024u);
    EXPECT_EQ(got[0].owner, "CLERK");
    EXPECT_EQ(got[1].name, "SHORT.TXT");
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST_F(Transfer, FileTypesAndStatistics) {
    write(path("README"), "plain text\n");
    write(path("blob"), std::string("\x00\x01\x02", 3));
    ClientSession s;
    EXPECT_EQ(s.file_type_of("README", false), ftpFileTypeImage);
    EXPECT_EQ(s.file_type_of(path("README"), true), ftpFileTypeAscii);
    EXPECT_EQ(s.file_type_of(path("blob"), true), ftpFileTypeImage);
    EXPECT_EQ(s.file_type_of("C:report.TXT", false), ftpFileTypeAscii);
    EXPECT_EQ(s.file_type_of("dir/x.cpp", false), ftpFileTypeAscii);
    TransferStatus st;
    s.statistics(st);
    EXPECT_EQ(st.seconds_remaining, 60u);
    EXPECT_EQ(s.set_active_ports(40009, 40000), 0);
    EXPECT_EQ(s.active_ports(), std::make_pair(40000, 40009));
    EXPECT_EQ(s.set_active_ports(80, -1), 0);
    EXPECT_EQ(s.active_ports(), std::make_pair(1025, 40009));
    EXPECT_EQ(s.set_buffer_size(10), 256);
    EXPECT_EQ(s.set_buffer_size(0), 8192);
    EXPECT_EQ(s.set_priority(ftpPriorityCritical), ftpPriorityNormal);
    EXPECT_EQ(s.buffer_size(), 16384u);
}

}  // namespace
}  // namespace quill::ftpclient::testing

namespace quill::ftpclient::testing {
namespace {

class Faults : public Transfer {};

TEST_F(Faults, UploadFailsUnlessTheServerConfirms) {
    FakeServer server(
        "220 hi", with_login({
                      {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                      {"STOR", "150 Send", Action::ReceiveData, "", "451 Local error: disk full"},
                  }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    write(path("up.bin"), kPayload);
    EXPECT_EQ(s->put_file(path("up.bin"), "up.bin", 0, 0), -1);
    EXPECT_EQ(last(), net::qnErrorOperationCanceled);  // 451 in the reply table
    EXPECT_EQ(s->result_code(), 451);
    s->close();
    server.finish();
}

TEST_F(Faults, UnreadableFinalReplyResynchronises) {
    FakeServer server(
        "220 hi", with_login({
                      {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                      {"RETR", "150 Here", Action::SendData, "data", "garbage instead of a reply"},
                  }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    // The scripted server takes one connection only, so reconnecting fails.
    EXPECT_EQ(s->get_file(path("x.bin"), "x.bin", 0, 0), -1);
    EXPECT_EQ(last(), net::qnErrorServerResyncFailed);
    EXPECT_FALSE(fs::exists(path("x.bin")));
    server.finish();
}

TEST_F(Faults, CancelFromAnotherThreadEndsTheTransferAndResyncsWithNoop) {
    // The data connection is opened but the server never sends: only the
    // cancel can end the read.
    FakeServer server("220 hi", with_login({
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"RETR", "150 Here"},
                                    {"NOOP", "200 NOOP ok"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    std::atomic<bool> started{false};
    s->set_events([&](std::uint32_t event, std::uint32_t) {
        if (event == net::EventGetFile)
            started = true;
    });
    std::thread canceller([&] {
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s->cancel();
    });
    EXPECT_EQ(s->get_file(path("c.bin"), "c.bin", 0, 0), -1);
    canceller.join();
    EXPECT_EQ(last(), net::qnErrorOperationCanceled);
    EXPECT_FALSE(fs::exists(path("c.bin")));
    s->set_events({});
    EXPECT_EQ(s->command("PWD"), 257);  // still in step
    s->close();
    server.finish();
    EXPECT_EQ(server.commands_named("NOOP").size(), 1u);
}

// A download given up for a reason of its own (no local file can be made)
// closes as a cancelled one does, without the cancel event or error.
TEST_F(Faults, ADownloadGivenUpRaisesNoCancelEvent) {
    FakeServer server("220 hi", with_login({
                                    {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
                                    {"RETR", "150 Here", Action::SendData, kPayload, "226 Done"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    int cancels = 0;
    s->set_events([&](std::uint32_t event, std::uint32_t) {
        cancels += event == net::EventCancel;
    });
    EXPECT_EQ(s->get_file(path("no-such-folder/g.bin"), "g.bin", 0, 0), -1);
    EXPECT_NE(last(), net::qnErrorOperationCanceled);
    EXPECT_NE(last(), 0u);
    EXPECT_EQ(cancels, 0);
    s->set_events({});
    EXPECT_EQ(s->command("PWD"), 257);  // still in step
    s->close();
    server.finish();
}

TEST_F(Faults, ActivePortRange) {
    FakeServer server("220 hi", with_login({
                                    {"PORT", "200 PORT ok", Action::Active},
                                    {"RETR", "150 Here", Action::SendData, "x", "226 Done"},
                                }));
    auto s = open_session(server, 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->set_active_ports(41000, 41009), 0);
    ASSERT_EQ(s->get_file(path("p.bin"), "p.bin", 0, 0), 0) << net::error_text();
    s->close();
    server.finish();
    const auto port = server.commands_named("PORT");
    ASSERT_EQ(port.size(), 1u);
    // PORT 127,0,0,1,p1,p2
    std::vector<int> n;
    std::string arg = port[0].substr(5);
    for (std::size_t at = 0; at <= arg.size();) {
        const std::size_t comma = arg.find(',', at);
        n.push_back(std::stoi(arg.substr(at, comma - at)));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    ASSERT_EQ(n.size(), 6u);
    const int p = n[4] * 256 + n[5];
    EXPECT_GE(p, 41000);
    EXPECT_LE(p, 41009);
}

}  // namespace
}  // namespace quill::ftpclient::testing
