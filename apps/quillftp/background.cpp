#include "apps/quillftp/background.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/quillftp/report.h"
#include "apps/quillftp/terminal.h"

namespace quill::quillftp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedraw = std::chrono::milliseconds(100);

struct Job {
    std::string name;
    std::int32_t id = 0;
    bool done = false;
    std::int32_t error = 0;
    std::int64_t size = 0;
    std::int64_t copied = 0;
};

// A name from the listing that may become a local file name as it stands.
bool plain_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\0') == std::string::npos;
}

std::string line_of(const Job& j) {
    const int pct = j.size <= 0 ? (j.done ? 100 : 0) : static_cast<int>(j.copied * 100 / j.size);
    char buf[160];
    if (j.done && j.error != 0) {
        std::snprintf(buf, sizeof buf, "%-40.40s failed: %s", j.name.c_str(),
                      FtpClient::ErrorText(j.error).c_str());
    } else {
        std::snprintf(buf, sizeof buf, "%-40.40s %3d%% %12llu bytes%s", j.name.c_str(),
                      pct > 100 ? 100 : pct, static_cast<unsigned long long>(j.copied),
                      j.done ? " done" : "");
    }
    return buf;
}

// Redraws the lines of the running and finished tasks in place.
class Board final {
  public:
    explicit Board(bool live) : live_(live) {}
    void draw(const std::vector<Job>& jobs) {
        if (!live_) {
            return;
        }
        std::string out;
        if (drawn_ > 0) {
            out += "\x1b[" + std::to_string(drawn_) + "F";
        }
        std::size_t shown = 0;
        for (const Job& j : jobs) {
            if (j.id != 0) {
                out += "\x1b[2K" + line_of(j) + "\n";
                ++shown;
            }
        }
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = shown;
    }

  private:
    bool live_;
    std::size_t drawn_ = 0;
};

// The downloads of one mget: the control's tasks, started up to `parallel`
// at a time, each refilled from the queue when one ends.
class Downloads final : public TaskListener {
  public:
    Downloads(Context& c, std::vector<Job> jobs, int parallel)
        : c_(c),
          jobs_(std::move(jobs)),
          parallel_(static_cast<std::size_t>(parallel)),
          live_(!c.options.quiet && stderr_is_terminal()),
          board_(live_) {}

    int run() {
        const std::string& local_dir = c_.options.args[2];
        while (next_ < jobs_.size() || running_ > 0) {
            while (running_ < parallel_ && next_ < jobs_.size()) {
                Job& j = jobs_[next_++];
                if (c_.client.AsyncGetFile(local_dir + "/" + j.name, j.name) != 0) {
                    c_.client.get_LastError(j.error);
                    j.done = true;
                    ++failures_;
                    continue;
                }
                c_.client.get_TaskId(j.id);
                ++running_;
            }
            // Task events arrive while the thread pumps; the lines are
            // redrawn once per interval, whatever the events' rate.
            const auto redraw = Clock::now() + kRedraw;
            for (auto now = Clock::now(); now < redraw && running_ > 0; now = Clock::now()) {
                FtpClient::PumpEvents(
                    std::chrono::duration_cast<std::chrono::milliseconds>(redraw - now).count() +
                    1);
            }
            for (Job& j : jobs_) {
                if (j.id != 0 && !j.done) {
                    refresh(j);
                }
            }
            board_.draw(jobs_);
        }
        for (const Job& j : jobs_) {
            if (j.error != 0 && !live_) {
                std::fprintf(stderr, "quillftp: mget %s: %s\n", j.name.c_str(),
                             FtpClient::ErrorText(j.error).c_str());
            }
        }
        return failures_ == 0 ? 0 : 1;
    }

    void task_run(std::int32_t) override {}

    void task_end(std::int32_t id, std::int32_t error) override {
        for (Job& j : jobs_) {
            if (j.id != id || j.done) {
                continue;
            }
            refresh(j);
            j.done = true;
            j.error = error;
            --running_;
            if (error != 0) {
                ++failures_;
            }
            if (!live_ && !c_.options.quiet) {
                std::fprintf(stderr, "%s\n", line_of(j).c_str());
            }
        }
    }

  private:
    void refresh(Job& j) {
        std::int64_t size = 0, copied = 0;
        if (c_.client.GetTransferStatus(j.id, &size, &copied) == 0) {
            if (size > 0) {
                j.size = size;
            }
            j.copied = copied;
        }
    }

    Context& c_;
    std::vector<Job> jobs_;
    std::size_t parallel_;
    bool live_;
    Board board_;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    int failures_ = 0;
};

}  // namespace

int background_mget(Context& c, int parallel) {
    FtpClient& client = c.client;
    const std::string mask = c.target.file.empty() ? "*" : c.target.file;
    if (!c.target.directory.empty() && client.ChangeDirectory(c.target.directory) != 0) {
        return report_failure(client, "mget " + c.path);
    }
    if (client.OpenDirectory("") != 0) {
        return report_failure(client, "mget " + c.path);
    }
    std::vector<Job> jobs;
    std::string name;
    std::int64_t size = 0;
    bool directory = false;
    while (client.ReadDirectoryEntry(&name, &size, nullptr, nullptr, nullptr, nullptr,
                                     &directory) == 0) {
        if (!directory && FtpClient::MaskMatch(mask, name) && plain_name(name)) {
            Job j;
            j.name = name;
            j.size = size;
            jobs.push_back(std::move(j));
        }
    }
    (void)client.CloseDirectory();
    if (jobs.empty()) {
        return report_failure(client, "mget " + c.path, "no file matches " + mask);
    }
    Downloads downloads(c, std::move(jobs), parallel);
    *c.tasks = &downloads;
    const int rc = downloads.run();
    *c.tasks = nullptr;
    return rc;
}

}  // namespace quill::quillftp
