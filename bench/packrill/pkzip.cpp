// A small host for timing Packrill beside Info-ZIP:
//   pkzip zip ARCHIVE FOLDER LEVEL     (recursive, names relative to FOLDER)
//   pkzip unzip ARCHIVE DESTINATION
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "netfoundation/dispatcher.h"
#include "packrill/packrill.h"

namespace {

using namespace quill::packrill;

class Done final : public iZipCallBack {
  public:
    bool done = false;
    int code = -1;
    void ZipComplete(std::int32_t c) override { finish(c); }
    void UnzipComplete(std::int32_t c) override { finish(c); }

  private:
    void finish(int c) {
        done = true;
        code = c;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pkzip zip ARCHIVE FOLDER LEVEL | pkzip unzip ARCHIVE DEST\n");
        return 2;
    }
    quill::net::Dispatcher dispatcher;
    set_thread_dispatcher(&dispatcher);
    auto cb = std::make_shared<Done>();
    cZipFile zipper;
    bool queued = false;
    if (std::strcmp(argv[1], "zip") == 0 && argc >= 5) {
        tZipInfo z;
        z.FileSpecs = {"."};
        z.BasePath = argv[3];
        z.FileName = argv[2];
        z.Attributes = zipRecurse;
        z.Compression = std::atoi(argv[4]);
        z.MessageLevel = zipMsgMinimum;
        queued = zipper.ZipFiles(z, cb);
    } else if (std::strcmp(argv[1], "unzip") == 0) {
        tUnzipInfo u;
        u.FileName = argv[2];
        u.ExtractToPath = argv[3];
        u.OverwriteAll = true;
        u.MessageLevel = zipMsgMinimum;
        queued = zipper.UnzipFiles(u, cb);
    }
    if (!queued) {
        std::fprintf(stderr, "pkzip: the job was refused\n");
        return 2;
    }
    // pump() runs what is pending and then waits out its time-out, so the
    // queued job is run first and the wait is only for a job not yet due.
    dispatcher.run_pending();
    while (!cb->done) {
        dispatcher.pump(quill::net::Timeout::milliseconds(100));
    }
    set_thread_dispatcher(nullptr);
    return cb->code;
}
