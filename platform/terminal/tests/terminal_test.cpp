#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace quill::platform::terminal {
namespace {

TEST(PlatformTerminal, PipeIsNoTerminalAndGetsTheFallbackWidth) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(is_terminal(fds[0]));
    EXPECT_FALSE(is_terminal(fds[1]));
    EXPECT_EQ(columns(fds[1]), 80);
    EXPECT_EQ(columns(fds[1], 64), 64);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(is_terminal(-1));
    EXPECT_EQ(columns(-1), 80);
}

// A pseudo-terminal pair; the test plays the user on the master side.
class PseudoTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            GTEST_SKIP() << "no pseudo-terminal available";
        }
        slave_path_ = ::ptsname(master_);
        // Held open so the slave side keeps its settings between the
        // opens and closes done by the code under test.
        slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
    }
    void TearDown() override {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }

    bool echo_on() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(slave_, &t), 0);
        return (t.c_lflag & ECHO) != 0;
    }

    // The code under test turns echo off after showing the prompt; input
    // sent before that would be flushed, so wait for the switch.
    bool wait_for_echo_off() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (echo_on()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Everything the terminal has shown so far, up to and including the
    // first line end at or after min_size characters.
    std::string screen_until_line_end(std::size_t min_size) const {
        std::string shown;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return shown;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return shown;
            shown.append(buf, static_cast<std::size_t>(n));
            if (shown.size() > min_size && shown.find('\n', min_size) != std::string::npos)
                return shown;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

TEST_F(PseudoTerminal, IsTerminalAndReportsItsWidth) {
    EXPECT_TRUE(is_terminal(slave_));
    struct Case {
        unsigned short cols;
        int expected;
    };
    for (const Case c : {Case{132, 132}, Case{21, 21}, Case{20, 80}, Case{0, 80}}) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = c.cols;
        ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
        EXPECT_EQ(columns(slave_), c.expected) << "cols " << c.cols;
    }
}

TEST_F(PseudoTerminal, ReadsALineWithoutEchoAndRestoresEcho) {
    ASSERT_TRUE(echo_on());
    const std::string prompt = "Password for ann@host: ";
    auto reading = std::async(std::launch::async,
                              [&] { return read_line_without_echo(prompt, slave_path_.c_str()); });
    ASSERT_TRUE(wait_for_echo_off());
    const std::string typed = "s3cr et\n";
    ASSERT_EQ(::write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const auto line = reading.get();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "s3cr et");
    const std::string shown = screen_until_line_end(prompt.size());
    EXPECT_EQ(shown.rfind(prompt, 0), 0u) << shown;
    EXPECT_EQ(shown.find("s3cr"), std::string::npos) << "typed text was echoed: " << shown;
    EXPECT_NE(shown.find('\n', prompt.size()), std::string::npos) << "line end not echoed";
    EXPECT_TRUE(echo_on());
}

TEST_F(PseudoTerminal, InterruptDuringTheReadRestoresEchoThenEndsTheProgram) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGINT, SIG_DFL);
        (void)read_line_without_echo("Password: ", slave_path_.c_str());
        ::_exit(3);  // reached only if the interrupt did not end the program
    }
    ASSERT_TRUE(wait_for_echo_off());
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(echo_on());
}

TEST(PlatformTerminal, NoTerminalGivesNothing) {
    EXPECT_FALSE(read_line_without_echo("Password: ", "/nonexistent/tty").has_value());
    // A file that is not a terminal must not be read as one.
    EXPECT_FALSE(read_line_without_echo("Password: ", "/dev/null").has_value());
}

}  // namespace
}  // namespace quill::platform::terminal
