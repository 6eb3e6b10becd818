// A stand-in for a long-running server: it waits for a signal and nothing
// else. With --ignore-term it ignores SIGTERM. With --ready it prints
// "ready" on standard output once its signal set-up is done, so a test can
// wait for that instead of guessing.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool ready = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0) {
            ::signal(SIGTERM, SIG_IGN);
        } else if (std::strcmp(argv[i], "--ready") == 0) {
            ready = true;
        }
    }
    if (ready) {
        std::puts("ready");
        std::fflush(stdout);
    }
    for (;;) {
        ::pause();
    }
}
