// Sessions against a scripted server: greeting and reply rules, login,
// detection, the command sender's refusals, proxies, and the fallback
// chains of the remote operations.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ftpclient/keepalive.h"
#include "ftpclient/tests/session_fixture.h"

namespace quill::ftpclient::testing {
namespace {

const ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

TEST(Session, MultiLineGreetingLoginAndDetection) {
    FakeServer server("220-Welcome to the test\r\n220 Ready", with_login({}));
    server.set_stock("SYST", "215 Windows_NT");
    server.set_stock("FEAT", "211-Features:\r\n SIZE\r\n REST STREAM\r\n EPSV\r\n211 End");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->system_type(), ftpSystemWINDOWS);
    const std::uint32_t f = s->features();
    // Windows switches SIZE, MDTM, IDLE and CHMOD off; FEAT adds SIZE back.
    EXPECT_NE(f & ftpFeatureSIZE, 0u);
    EXPECT_EQ(f & ftpFeatureCHMOD, 0u);
    EXPECT_NE(f & kFeatureEPSV, 0u);
    // Neither MDTM nor MFMT listed: both MDTM and UTIME are assumed.
    EXPECT_NE(f & ftpFeatureMDTM, 0u);
    EXPECT_NE(f & ftpFeatureUTIME, 0u);
    s->close();
    EXPECT_TRUE(server.finish());
    const auto c = server.commands();
    // FEAT is the first command after login, so the directory is asked first.
    const std::vector<std::string> expected = {"SYST", "USER tester", "PASS secret", "PWD",
                                               "FEAT", "TYPE I",      "QUIT"};
    EXPECT_EQ(c, expected);
    EXPECT_EQ(s->last_command_line(), "QUIT");
}

TEST(Session, GreetingText) {
    FakeServer server("220-first line\r\n220 second line", {});
    server.start();
    ClientSession s;
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.options = kOptionSkipDetection;  // no SYST: the greeting stays the last reply
    ASSERT_EQ(s.open(p), 0u);
    EXPECT_EQ(s.result_code(), 220);
    EXPECT_EQ(s.result_text(), "first line\n second line");
    s.close();
    server.finish();
}

TEST(Session, RepliesAndTheirErrors) {
    FakeServer server("220 hi", with_login({{"DELE", "550 No such file"},
                                            {"SITE", "534 Policy says no"},
                                            {"NOOP", "200-broken\r\n230 other code\r\n200 end"}}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->delete_file("missing.txt"), -1);
    EXPECT_EQ(last(), net::qnErrorAccessDenied);
    EXPECT_EQ(s->result_code(), 550);
    EXPECT_EQ(s->result_text(), "No such file");
    EXPECT_EQ(s->command("SITE", "HELP"), -1);
    EXPECT_EQ(last(), net::qnErrorInvalidServerResponse);
    EXPECT_EQ(s->result_code(), 534);
    EXPECT_EQ(s->command("NOOP"), 200);
    EXPECT_EQ(s->result_text(), "broken\n230 other code\n end");
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST(Session, CommandsThatCouldInjectAreRefusedBeforeSending) {
    FakeServer server("220 hi", with_login({}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    const std::size_t before = server.commands().size();
    const std::string injected[] = {"a\r\nDELE x", "a\nb", std::string("a\0b", 3), "a\rb"};
    for (const auto& arg : injected) {
        EXPECT_EQ(s->command("RETR", arg), -1);
        EXPECT_EQ(last(), net::qnErrorInvalidParameter);
        EXPECT_EQ(s->delete_file(arg), -1);
    }
    EXPECT_EQ(s->command("NOOP\r\nDELE", "x"), -1);
    EXPECT_EQ(s->command("", "x"), -1);
    // Word, space and argument: 2044 characters pass, 2045 do not.
    EXPECT_EQ(s->command("XXXX", std::string(2039, 'a')), -1);
    EXPECT_NE(last(), net::qnErrorInvalidParameter);  // sent; the server answered 500
    EXPECT_EQ(s->command("XXXX", std::string(2040, 'a')), -1);
    EXPECT_EQ(last(), net::qnErrorInvalidParameter);
    s->close();
    server.finish();
    EXPECT_EQ(server.commands().size(), before + 2);  // the 2044-character XXXX and QUIT
}

TEST(Session, BadGreetingFailsTheConnect) {
    for (const char* greeting : {"Hello there", "421 Too many users"}) {
        FakeServer server(greeting, {});
        server.start();
        ClientSession s;
        ConnectParams p;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.user = "x";
        EXPECT_NE(s.open(p), 0u) << greeting;
        EXPECT_FALSE(s.connected());
        server.finish();
    }
}

TEST(Session, ReplyCutOffMidwayIsAClosedConnection) {
    FakeServer server("220 hi",
                      with_login({{"STAT", "211-status follows\r\n211-more", Action::Hangup}}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->command("STAT"), -1);
    EXPECT_EQ(last(), net::qnErrorConnectionClosed);
    server.finish();
}

TEST(Session, LoginFailureAndAnonymousDefaults) {
    struct Case {
        const char* user;
        const char* expect_user;
        const char* expect_pass;
    };
    // An anonymous login without a password, whether the name is left to the
    // engine or given, sends "anon@"; other users send what they were given.
    for (const Case c :
         {Case{"", "USER anonymous", "PASS anon@"},
          Case{"anonymous", "USER anonymous", "PASS anon@"},
          Case{"Anonymous", "USER Anonymous", "PASS anon@"}, Case{"bob", "USER bob", "PASS"}}) {
        FakeServer server("220 hi",
                          {{"USER", "331 any password"}, {"PASS", "530 Login incorrect"}});
        server.start();
        ClientSession s;
        ConnectParams p;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.options = ftpOptionNoAuth;  // connect only; log in below
        ASSERT_EQ(s.open(p), 0u);
        // NoAuth marks the session logged in; start from a clean state.
        s.reinitialise();
        EXPECT_EQ(s.login(c.user, "", std::nullopt), -1);
        EXPECT_EQ(last(), net::qnErrorAuthenticationFailed);
        EXPECT_FALSE(s.logged_in());
        s.close();
        server.finish();
        EXPECT_EQ(server.commands_named("USER"), std::vector<std::string>{c.expect_user});
        EXPECT_EQ(server.commands_named("PASS"), std::vector<std::string>{c.expect_pass});
        EXPECT_EQ(s.last_command_line().find("anon@"), std::string::npos);
    }
}

TEST(Session, LoginRefusedAtConnectKeepsTheServersReply) {
    struct Case {
        int code;
        const char* text;
    };
    // Whatever code refuses the password (430 comes from servers that say
    // "invalid username or password"), the login fails as refused.
    for (const Case c : {Case{530, "Login incorrect, try again"},
                         Case{430, "Invalid username or password"}}) {
        SCOPED_TRACE(c.code);
        const std::string refusal = std::to_string(c.code) + " " + c.text;
        FakeServer server("220 hi", {{"USER", "331 Password required"}, {"PASS", refusal}});
        server.start();
        ClientSession s;
        ConnectParams p;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.user = "bob";
        p.password = "wrong";
        EXPECT_EQ(s.open(p), net::qnErrorAuthenticationFailed);
        // The QUIT that closes the session must not replace the reply that
        // explains the failure.
        EXPECT_EQ(s.result_code(), c.code);
        EXPECT_EQ(s.result_text(), c.text);
        EXPECT_EQ(s.connect_step(), ConnectStep::Login);
        server.finish();
    }
}

TEST(Session, FirstCommandAfterLoginAsksForSystemAndDirectoryOnce) {
    FakeServer server("220 hi", {{"SYST", "502 no SYST before login"},
                                 {"USER", "331 Password required"},
                                 {"PASS", "230 Logged in"},
                                 {"SYST", "215 UNIX Type: L8"},
                                 {"PWD", "257 \"/home\" here"},
                                 {"FEAT", "211 none"},
                                 {"NOOP", "200 ok"},
                                 {"PWD", "257 \"/say \"\"hi\"\"\" is current"}});
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->command("NOOP"), 200);
    std::string dir;
    EXPECT_EQ(s->current_directory(dir), 257);
    EXPECT_EQ(dir, "/say \"hi\"");
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_EQ(server.commands_named("SYST").size(), 2u);
    EXPECT_EQ(server.commands_named("PWD").size(), 2u);  // the nested one and ours
}

TEST(Session, ProxySiteWithoutPasswordSendsNeitherPassNorSite) {
    FakeServer server("220 proxy", {{"USER gateway", "230 welcome, no password needed"},
                                    {"USER tester", "331 Password"},
                                    {"PASS", "230 in"}});
    server.start();
    ClientSession s;
    ConnectParams target;
    target.host = "inner.example";
    target.user = "tester";
    target.password = "secret";
    target.options = ftpOptionPassive;
    ProxyParams proxy;
    proxy.type = ftpProxyTypeFtpSite;
    proxy.host = "127.0.0.1";
    proxy.port = server.port();
    proxy.user = "gateway";
    proxy.password = "gw";
    ASSERT_EQ(s.open_proxy(target, proxy), 0u) << net::error_text();
    s.close();
    EXPECT_TRUE(server.finish());
    EXPECT_TRUE(server.commands_named("SITE").empty());
    EXPECT_EQ(server.commands_named("PASS").size(), 1u);
}

TEST(Session, ProxyUserJoinsUserAndHost) {
    FakeServer server("220 proxy",
                      {{"USER tester@inner.example", "331 Password"}, {"PASS", "230 in"}});
    server.start();
    ClientSession s;
    ConnectParams target;
    target.host = "inner.example";
    target.user = "tester";
    target.password = "secret";
    ProxyParams proxy;
    proxy.type = ftpProxyTypeFtpUser;
    proxy.host = "127.0.0.1";
    proxy.port = server.port();
    ASSERT_EQ(s.open_proxy(target, proxy), 0u) << net::error_text();
    s.close();
    EXPECT_TRUE(server.finish());
    ProxyParams bad = proxy;
    bad.type = 7;
    EXPECT_EQ(ClientSession().open_proxy(target, bad), net::qnErrorInvalidProxyType);
}

TEST(Session, ProxyPasswordGetsTheChecksOfEveryCommand) {
    // A proxy password that would end the PASS line early, or that no
    // command line could hold, never leaves the engine.
    for (const std::string& password :
         {std::string("gw\r\nDELE victim"), std::string("gw\nx"), std::string(129, 'p')}) {
        FakeServer server("220 proxy", {{"USER gateway", "331 Password"}});
        server.start();
        ClientSession s;
        ConnectParams target;
        target.host = "inner.example";
        target.user = "tester";
        target.password = "secret";
        ProxyParams proxy;
        proxy.type = ftpProxyTypeFtpLogin;
        proxy.host = "127.0.0.1";
        proxy.port = server.port();
        proxy.user = "gateway";
        proxy.password = net::SecretString(std::string_view(password));
        EXPECT_EQ(s.open_proxy(target, proxy), net::qnErrorInvalidProxyLogin);
        server.finish();
        EXPECT_TRUE(server.commands_named("PASS").empty()) << password.size();
        EXPECT_TRUE(server.commands_named("DELE").empty());
    }
}

TEST(Session, TheFailingReplySurvivesTheCommandsThatTidyUp) {
    // A failed listing puts the type back, a failed download of several
    // files the directory: the reply a host reads is still the failure's.
    struct Case {
        const char* label;
        std::vector<Step> steps;
        std::function<int(ClientSession&)> run;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"listing",
         {{"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
          {"LIST", "550 Can't check for file existence"}},
         [](ClientSession& s) { return s.open_directory("gone"); },
         "Can't check for file existence"},
        {"several files",
         {{"CWD", "250 ok"},
          {"PASV", "227 Entering Passive Mode ({addr})", Action::Passive},
          {"LIST", "550 Permission denied"},
          {"CWD", "250 back"}},
         [](ClientSession& s) {
             return s.get_multiple(std::filesystem::temp_directory_path().string(), "dir", "*");
         },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        FakeServer server("220 hi", with_login(c.steps));
        auto s = open_session(server);
        ASSERT_TRUE(s);
        EXPECT_EQ(c.run(*s), -1) << c.label;
        EXPECT_EQ(s->result_code(), 550) << c.label;
        EXPECT_EQ(s->result_text(), c.text) << c.label;
        s->close();
        EXPECT_TRUE(server.finish()) << c.label;
    }
}

// A cancel ends the wait for a reply, not the server's answer: that reply
// comes later and must not pass for the answer to the next command.
TEST(Session, AReplyWhoseWaitWasCancelledIsNotTakenForTheNextOne) {
    Step late{"MKD", "257 \"made\" created", Action::Late};
    late.pause_ms = 300;
    FakeServer server("220 hi",
                      with_login({late, {"DELE", "250 Deleted"}, {"RMD", "550 Not empty"}}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    std::thread canceller([&] {
        while (server.commands_named("MKD").empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        s->cancel();
    });
    EXPECT_EQ(s->make_directory("made"), -1);
    canceller.join();
    EXPECT_EQ(last(), net::qnErrorOperationCanceled);
    EXPECT_EQ(s->delete_file("old.txt"), 250);
    EXPECT_EQ(s->remove_directory("full"), -1);
    EXPECT_EQ(s->result_code(), 550);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST(Fallback, SizeNotImplementedSwitchesToMlstForTheRestOfTheSession) {
    FakeServer server(
        "220 hi",
        with_login({
            {"SIZE", "502 SIZE not implemented"},
            {"MLST", "250-Listing f\r\n type=file;size=4242;modify=20240315093000; f\r\n250 End"},
            {"MLST", "250-Listing f\r\n type=file;size=4242; f\r\n250 End"},
        }));
    server.set_stock("FEAT", "211-Features\r\n SIZE\r\n MLST type*;size*;modify*;\r\n211 End");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    std::uint64_t size = 0;
    EXPECT_EQ(s->file_size("f", size), 213);
    EXPECT_EQ(size, 4242u);
    EXPECT_EQ(s->features() & ftpFeatureSIZE, 0u);
    size = 0;
    EXPECT_EQ(s->file_size("f", size), 213);
    EXPECT_EQ(size, 4242u);
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_EQ(server.commands_named("SIZE").size(), 1u);
}

TEST(Fallback, SizeInAsciiModeAndAutomaticTyping) {
    FakeServer server("220 hi", with_login({
                                    {"TYPE", "200 Type A"},
                                    {"SIZE", "550 SIZE not allowed in ASCII mode"},
                                    {"TYPE", "200 Type I"},
                                    {"SIZE", "213 77"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    std::uint64_t size = 0;
    ASSERT_EQ(s->set_file_type(ftpFileTypeAscii), 200);
    EXPECT_EQ(s->file_size("f", size), -1);
    EXPECT_EQ(last(), net::qnErrorOperationNotSupported);
    // Automatic typing sends TYPE I first and never sees that reply.
    EXPECT_EQ(s->set_file_type(ftpFileTypeAuto), 200);
    EXPECT_EQ(s->file_size("f", size), 213);
    EXPECT_EQ(size, 77u);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST(Fallback, MdtmThenStat) {
    FakeServer server(
        "220 hi", with_login({
                      {"MDTM", "213 20240315093000"},
                      {"MDTM", "500 Unknown command"},
                      {"STAT", "213-status of f:\r\n-rw-r--r-- 1 a b 10 Mar 15 09:30 f\r\n213 End"},
                  }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    net::CalendarTime t;
    EXPECT_EQ(s->file_time("f", t, false), 213);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.dayOfWeek, 5);
    EXPECT_EQ(s->file_time("f", t, true), 213);  // falls back to STAT
    EXPECT_EQ(s->features() & ftpFeatureMDTM, 0u);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(s->file_time("", t, true), -1);
    EXPECT_EQ(last(), net::qnErrorInvalidFileName);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST(Fallback, SetFileTimeTriesMfmtThenMdtmThenSiteUtime) {
    FakeServer server("220 hi", with_login({
                                    {"MFMT", "502 no MFMT"},
                                    {"MDTM", "213 Modify=20240315093000; f"},
                                    {"MDTM", "501 no"},
                                    {"SITE", "200 UTIME ok"},
                                }));
    server.set_stock("FEAT", "211-Features\r\n MFMT\r\n MDTM\r\n211 End");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    s->set_features(s->features() | ftpFeatureUTIME);
    net::CalendarTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 5;
    t.hour = 9;
    t.minute = 3;
    t.second = 0;
    EXPECT_EQ(s->set_file_time(t, "f"), 213);
    EXPECT_EQ(s->features() & ftpFeatureMFMT, 0u);
    EXPECT_EQ(s->set_file_time(t, "f"), 200);
    EXPECT_EQ(s->set_file_time(t, "f"), -1);  // SITE UTIME failed too (500 from the script end)
    EXPECT_EQ(last(), net::qnErrorFeatureNotSupported);
    s->close();
    server.finish();
    const auto mfmt = server.commands_named("MFMT");
    ASSERT_EQ(mfmt.size(), 1u);
    EXPECT_EQ(mfmt[0], "MFMT 20240305090300 f");
    const auto site = server.commands_named("SITE");
    ASSERT_GE(site.size(), 1u);
    EXPECT_EQ(site[0], "SITE UTIME 20240305090300 f");
}

TEST(Fallback, StatusByMlstThenStatAndWildcards) {
    FakeServer server(
        "220 hi",
        with_login({
            {"MLST", "500 MLST not understood"},
            {"STAT",
             "211-status\r\n total 8\r\n lrwxrwxrwx 1 a b 3 Mar 15 09:30 l -> t\r\n211 End"},
            {"STAT", "211-status\r\n-rw-r--r-- 1 a b 99 Mar 15 09:30 t\r\n211 End"},
            {"STAT", "502 STAT disabled"},
        }));
    server.set_stock("FEAT", "211-Features\r\n MLST size*;\r\n211 End");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    DirectoryEntry e;
    EXPECT_EQ(s->file_status("l", e), 1) << net::error_text();
    EXPECT_EQ(e.name, "l");  // the requested name is kept
    EXPECT_EQ(e.size, 99u);  // the link's target
    EXPECT_EQ(s->file_status("x*", e), 0);
    EXPECT_EQ(last(), net::qnErrorInvalidFileName);
    EXPECT_EQ(s->file_status("t", e), 0);
    EXPECT_EQ(last(), net::qnErrorFeatureNotSupported);
    EXPECT_EQ(s->features() & (ftpFeatureMLST | ftpFeatureSTAT), 0u);
    std::uint32_t perms = 0;
    EXPECT_EQ(s->file_permissions("t", perms), 0);
    s->close();
    EXPECT_TRUE(server.finish());
}

TEST(Fallback, StatusFollowsLinksFromTheirDirectoryAndStopsOnLoops) {
    const std::string loop = "211-status\r\n lrwxrwxrwx 1 a b 4 Mar 15 09:30 pub/o -> o\r\n211 End";
    std::vector<Step> steps = {
        {"STAT", "211-status\r\n lrwxrwxrwx 1 a b 3 Mar 15 09:30 pub/l -> t\r\n211 End"},
        {"STAT", "211-status\r\n-rw-r--r-- 1 a b 99 Mar 15 09:30 pub/t\r\n211 End"},
        {"STAT", "211-status\r\n lrwxrwxrwx 1 a b 3 Mar 15 09:30 pub/a -> /abs/t\r\n211 End"},
        {"STAT", "211-status\r\n-rw-r--r-- 1 a b 7 Mar 15 09:30 /abs/t\r\n211 End"},
    };
    for (int i = 0; i < 9; ++i) {
        steps.emplace_back("STAT", loop);
    }
    FakeServer server("220 hi", with_login(steps));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    DirectoryEntry e;
    ASSERT_EQ(s->file_status("pub/l", e), 1) << net::error_text();
    EXPECT_EQ(e.size, 99u);
    ASSERT_EQ(s->file_status("pub/a", e), 1) << net::error_text();
    EXPECT_EQ(e.size, 7u);
    // A link to itself ends after a bounded number of hops as the link.
    ASSERT_EQ(s->file_status("pub/o", e), 1) << net::error_text();
    EXPECT_EQ(e.name, "pub/o");
    EXPECT_TRUE(e.link);
    s->close();
    EXPECT_TRUE(server.finish());
    const auto stats = server.commands_named("STAT");
    ASSERT_EQ(stats.size(), 13u);
    EXPECT_EQ(stats[0], "STAT pub/l");
    EXPECT_EQ(stats[1], "STAT pub/t");  // relative to the link, not to the current directory
    EXPECT_EQ(stats[3], "STAT /abs/t");
    EXPECT_EQ(stats[5], "STAT pub/o");
}

TEST(Fallback, ALostConnectionSwitchesNoFeatureOff) {
    // Each case: a command answered 502 first (a code the fallback rules act
    // on), then the operation's command gets no reply at all.
    struct Case {
        const char* word;
        std::uint32_t feature;
        std::function<int(ClientSession&)> run;
    };
    const std::vector<Case> cases = {
        {"SIZE", ftpFeatureSIZE,
         [](ClientSession& s) {
             std::uint64_t n = 0;
             return s.file_size("f", n);
         }},
        {"MDTM", ftpFeatureMDTM,
         [](ClientSession& s) {
             net::CalendarTime t;
             return s.file_time("f", t, false);
         }},
        {"MFMT", ftpFeatureMFMT,
         [](ClientSession& s) {
             net::CalendarTime t;
             t.year = 2024;
             t.month = 3;
             t.day = 15;
             return s.set_file_time(t, "f");
         }},
        {"MLST", ftpFeatureMLST,
         [](ClientSession& s) {
             DirectoryEntry e;
             return s.file_status("f", e) == 1 ? 0 : -1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        FakeServer server("220 hi",
                          with_login({{"SITE", "502 Not here"}, {c.word, "", Action::Hangup}}));
        server.set_stock("FEAT", "211-Features\r\n SIZE\r\n MDTM\r\n MFMT\r\n MLST\r\n211 End");
        auto s = open_session(server);
        ASSERT_TRUE(s);
        ASSERT_NE(s->features() & c.feature, 0u);
        EXPECT_EQ(s->command("SITE", "X"), -1);
        EXPECT_EQ(c.run(*s), -1);
        EXPECT_EQ(s->result_code(), 0);
        EXPECT_NE(s->features() & c.feature, 0u);
        s->close();
        server.finish();
    }
}

TEST(Fallback, ChmodRenameMkdirRmdir) {
    FakeServer server("220 hi", with_login({
                                    {"SITE", "200 CHMOD ok"},
                                    {"SITE", "200 CHMOD ok"},
                                    {"SITE", "500 SITE CHMOD unknown"},
                                    {"RNFR", "550 No such file"},
                                    {"RNFR", "350 Ready"},
                                    {"RNTO", "250 Renamed"},
                                    {"MKD", "521 exists"},
                                    {"RMD", "250 Removed"},
                                }));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->set_file_permissions("a", 0644), 200);
    EXPECT_EQ(s->set_file_permissions("b", 07), 200);
    EXPECT_EQ(s->set_file_permissions("c", 0600), -1);
    EXPECT_EQ(last(), net::qnErrorFeatureNotSupported);
    EXPECT_EQ(s->set_file_permissions("c", 0600), -1);  // no second attempt
    EXPECT_EQ(s->rename_file("missing", "x"), -1);
    EXPECT_EQ(s->rename_file("a", "b"), 250);
    EXPECT_EQ(s->rename_file("", "b"), -1);
    EXPECT_EQ(s->make_directory("d"), -1);
    EXPECT_EQ(last(), net::qnErrorDirectoryExists);
    EXPECT_EQ(s->remove_directory("d"), 250);
    EXPECT_EQ(s->make_directory(""), -1);
    EXPECT_EQ(last(), net::qnErrorInvalidParameter);
    s->close();
    EXPECT_TRUE(server.finish());
    const auto site = server.commands_named("SITE");
    ASSERT_EQ(site.size(), 3u);
    EXPECT_EQ(site[0], "SITE CHMOD 644 a");
    EXPECT_EQ(site[1], "SITE CHMOD 007 b");
    EXPECT_EQ(server.commands_named("RNTO").size(), 1u);
}

TEST(Fallback, Utf8RefusedSwitchesTheFeatureOff) {
    FakeServer server("220 hi", with_login({{"OPTS", "504 UTF8 not supported here"}}));
    server.set_stock("FEAT", "211-Features\r\n UTF8\r\n211 End");
    auto s = open_session(server);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->set_encoding(ftpEncodingUTF8), -1);
    EXPECT_EQ(last(), net::qnErrorFeatureNotSupported);
    EXPECT_EQ(s->features() & ftpFeatureUTF8, 0u);
    EXPECT_EQ(s->set_encoding(ftpEncodingUTF8), -1);  // no second OPTS
    EXPECT_EQ(s->set_encoding(3), -1);
    EXPECT_EQ(last(), net::qnErrorInvalidParameter);
    s->close();
    EXPECT_TRUE(server.finish());
    EXPECT_EQ(server.commands_named("OPTS").size(), 1u);
}

TEST(KeepAlive, IdleSessionGetsNoopWithoutDisturbingCommands) {
    KeepAlive::instance().set_timing(50, 200);
    FakeServer server("220 hi", with_login({{"NOOP", "200 ok"}}));
    auto s = open_session(server);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->set_keep_alive(true), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.commands_named("NOOP").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(server.commands_named("NOOP").empty());
    s->set_keep_alive(false);
    // The session is still in step: a command gets its own reply.
    EXPECT_EQ(s->command("PWD"), 257);
    s->close();
    server.finish();
    KeepAlive::instance().set_timing(kKeepAliveTickMs, kKeepAliveIdleMs);
}

TEST(KeepAlive, ThreadEndsWithTheLastSessionAndAtLibraryShutdown) {
    KeepAlive& keep_alive = KeepAlive::instance();
    FakeServer first("220 hi", with_login({}));
    FakeServer second("220 hi", with_login({}));
    auto a = open_session(first);
    auto b = open_session(second);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->set_keep_alive(true), 0);
    ASSERT_EQ(b->set_keep_alive(true), 0);
    EXPECT_TRUE(keep_alive.running());
    a->set_keep_alive(false);
    EXPECT_TRUE(keep_alive.running());
    b.reset();  // a session that goes away without switching off
    EXPECT_FALSE(keep_alive.running());

    ASSERT_EQ(a->set_keep_alive(true), 0);
    EXPECT_TRUE(keep_alive.running());
    client_library().Uninitialise();
    EXPECT_FALSE(keep_alive.running());
    ASSERT_TRUE(client_library().Initialise());
    // A session that asks again after the shutdown gets a new thread.
    a->set_keep_alive(false);
    ASSERT_EQ(a->set_keep_alive(true), 0);
    EXPECT_TRUE(keep_alive.running());
    a->close();
    a.reset();
    EXPECT_FALSE(keep_alive.running());
    first.finish();
    second.finish();
}

}  // namespace
}  // namespace quill::ftpclient::testing
