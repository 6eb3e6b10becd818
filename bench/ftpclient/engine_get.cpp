// The client engine's own get, with nothing above it: the yardstick for
// what the control costs over the engine in tasks_bench.py.
//   ftpclient_engine_get PORT USER REMOTE LOCAL   (password in $QUILL_BENCH_PASSWORD)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftpclient/constants.h"
#include "ftpclient/session.h"

using namespace quill;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ftpclient_engine_get PORT USER REMOTE LOCAL\n");
        return 2;
    }
    if (!ftpclient::client_library().Initialise(nullptr)) {
        return 1;
    }
    int rc = 0;
    {
        ftpclient::ClientSession s;
        ftpclient::ConnectParams p;
        p.host = "127.0.0.1";
        p.port = std::atoi(argv[1]);
        p.user = argv[2];
        if (const char* pw = std::getenv("QUILL_BENCH_PASSWORD")) {
            p.password = pw;
        }
        p.options = ftpclient::ftpOptionPassive;
        if (s.open(p) != 0) {
            std::fprintf(stderr, "ftpclient_engine_get: connect failed\n");
            rc = 1;
        } else {
            // The same block size as quillftp and the control's bench client.
            s.set_buffer_size(64 * 1024);
            s.set_file_type(ftpclient::ftpFileTypeImage);
            if (s.get_file(argv[4], argv[3], 0, 0) < 0) {
                std::fprintf(stderr, "ftpclient_engine_get: get failed\n");
                rc = 1;
            }
            s.close();
        }
    }
    ftpclient::client_library().Uninitialise();
    return rc;
}
