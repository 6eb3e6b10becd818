#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

namespace quill::platform::terminal {

namespace {

// The signals that would otherwise end the program with echo still off.
constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set by the handler below while a quiet read is in progress; a signal
// handler can hand its news on in no other way.
volatile std::sig_atomic_t g_caught_signal = 0;

extern "C" void note_signal(int sig) {
    g_caught_signal = sig;
}

// Catches the ending signals for the lifetime of the object, without
// SA_RESTART so that a blocked read returns, and puts the previous
// dispositions back afterwards.
class SignalCatch final {
  public:
    SignalCatch() {
        g_caught_signal = 0;
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            struct sigaction act {};
            act.sa_handler = note_signal;
            sigemptyset(&act.sa_mask);
            act.sa_flags = 0;
            installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                            previous_[i].sa_handler != SIG_IGN &&
                            ::sigaction(kEndingSignals[i], &act, nullptr) == 0;
        }
    }
    ~SignalCatch() { release(); }
    SignalCatch(const SignalCatch&) = delete;
    SignalCatch& operator=(const SignalCatch&) = delete;

    void release() {
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            if (installed_[i]) {
                ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
                installed_[i] = false;
            }
        }
    }

  private:
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    std::array<bool, kEndingSignals.size()> installed_{};
};

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
    s.clear();
}

}  // namespace

bool is_terminal(int fd) {
    return ::isatty(fd) == 1;
}

int columns(int fd, int fallback) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) {
        return ws.ws_col;
    }
    return fallback;
}

std::optional<std::string> read_line_without_echo(const std::string& prompt, const char* tty_path) {
    const int fd = ::open(tty_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;

    SignalCatch catcher;
    (void)::write(fd, prompt.data(), prompt.size());
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    std::string text;
    // Room up front so that growing does not leave copies of the secret in
    // freed memory for any ordinary line.
    text.reserve(256);
    char c = 0;
    while (g_caught_signal == 0) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') {
                break;
            }
            text.push_back(c);
        } else if (n < 0 && errno == EINTR) {
            continue;  // the loop condition tells a caught signal from others
        } else {
            break;
        }
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    const int sig = g_caught_signal;
    catcher.release();
    if (sig != 0) {
        wipe(text);
        // With the previous disposition back, this ends the program as the
        // signal would have, or runs the program's own handler.
        ::raise(sig);
        return std::nullopt;
    }
    return text;
}

}  // namespace quill::platform::terminal
