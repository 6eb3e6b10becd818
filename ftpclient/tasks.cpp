#include "ftpclient/tasks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ftpclient/wide_text.h"
#include "netfoundation/errors.h"
#include "netfoundation/thread.h"
#include "platform/thread/thread.h"

namespace quill::ftpclient {

using namespace net;

namespace {

constexpr std::uint32_t kFlagSuspended = 1;
constexpr std::uint32_t kFlagFinished = 2;
constexpr std::uint32_t kFlagStopping = 0x1000;
// An abort was asked for: a cancel that reaches the session before its
// connect has begun is forgotten by the connect, so the worker checks this
// between its steps as well.
constexpr std::uint32_t kFlagAborting = 0x2000;
constexpr std::uint32_t kFlagsEnding = kFlagStopping | kFlagAborting;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Task {
    std::uint32_t id = 0;
    std::size_t slot = 0;
    ThreadId creator = 0;
    TaskRequest request;
    SessionSettings settings;

    // Guarded by mutex; changes are announced on changed.
    std::mutex mutex;
    std::condition_variable changed;
    ThreadId worker = 0;
    std::uint32_t flags = 0;
    bool worker_done = false;
    std::uint32_t error = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::int32_t session_handle = -1;
    std::shared_ptr<ClientSession> session;
    TransferStatus status;
    std::vector<std::uint8_t> output;
    std::wstring wide_output;
};

std::array<std::shared_ptr<Task>, kMaxTasks>& table() {
    static std::array<std::shared_ptr<Task>, kMaxTasks> t;
    return t;
}

std::uint32_t g_next_id = 1;  // under the global lock
bool g_shutdown_registered = false;

std::shared_ptr<Task> find(std::uint32_t id) {
    std::lock_guard guard(client_library().lock());
    for (const auto& t : table()) {
        if (t && t->id == id) {
            return t;
        }
    }
    return nullptr;
}

std::shared_ptr<Task> find_or_fail(std::uint32_t id) {
    auto t = id == 0 ? nullptr : find(id);
    if (!t) {
        set_last_error(qnErrorInvalidTask);
    }
    return t;
}

bool is_worker(const Task& t) {
    std::lock_guard lock(const_cast<std::mutex&>(t.mutex));
    return t.worker == current_thread_id();
}

void notify(Task& t) {
    t.changed.notify_all();
}

void call_back(Task& t, int what, std::uint32_t error) {
    if (!t.request.callback) {
        return;
    }
    TransferStatus st;
    {
        std::lock_guard lock(t.mutex);
        if ((t.flags & kFlagStopping) != 0) {
            return;
        }
        st = t.status;
    }
    t.request.callback(t.id, what, error, st, t.request.has_user ? t.request.user : t.id);
}

// A suspended worker waits here until it is resumed or told to stop.
void pause_while_suspended(Task& t) {
    std::unique_lock lock(t.mutex);
    t.changed.wait(lock,
                   [&] { return (t.flags & (kFlagSuspended | kFlagStopping)) != kFlagSuspended; });
}

std::uint32_t run_kind(Task& t, ClientSession& s) {
    const TaskRequest& r = t.request;
    int rc = 0;
    switch (r.kind) {
        case TaskKind::Download:
            rc = s.get_file(r.local, r.remote, r.flags, r.offset);
            break;
        case TaskKind::DownloadToMemory: {
            std::vector<std::uint8_t> out;
            rc = s.get_data(r.remote, out);
            std::lock_guard lock(t.mutex);
            t.output = std::move(out);
            break;
        }
        case TaskKind::Upload:
            rc = s.put_file(r.local, r.remote, r.flags, r.offset);
            break;
        case TaskKind::UploadFromMemory:
            rc = s.put_data(r.remote, r.data.data(), r.data.size());
            break;
        case TaskKind::ListingText:
        case TaskKind::ListingWideText: {
            std::string text;
            const long n = s.raw_listing(r.remote, r.listing_options, text, std::size_t{1} << 26);
            rc = n < 0 ? -1 : 0;
            std::lock_guard lock(t.mutex);
            if (r.kind == TaskKind::ListingText) {
                t.output.assign(text.begin(), text.end());
            } else {
                t.wide_output = wide_listing_text(text);
            }
            break;
        }
        default:
            return qnErrorInternalFailure;
    }
    if (rc < 0) {
        const std::uint32_t e = error_code(last_error());
        return e != 0 ? e : qnErrorInternalFailure;
    }
    TransferStatus st;
    s.statistics(st);
    std::lock_guard lock(t.mutex);
    t.status = std::move(st);
    return 0;
}

void worker(const std::shared_ptr<Task>& task) {
    Task& t = *task;
    {
        std::lock_guard lock(t.mutex);
        t.worker = current_thread_id();
    }
    notify(t);
    auto s = std::make_shared<ClientSession>();
    std::weak_ptr<ClientSession> weak = s;
    s->set_events([&t, weak](std::uint32_t event, std::uint32_t) {
        if (event != EventProgress) {
            return;
        }
        if (auto live = weak.lock()) {
            TransferStatus st;
            live->statistics(st);
            {
                std::lock_guard lock(t.mutex);
                t.status = st;
            }
            call_back(t, kTaskProgress, 0);
        }
    });
    std::int32_t handle = client_sessions().allocate(s);
    std::uint32_t err = 0;
    if (handle < 0) {
        err = error_code(last_error());
    } else {
        std::lock_guard lock(t.mutex);
        t.session_handle = handle;
        t.session = s;
        if ((t.flags & kFlagsEnding) != 0) {
            err = qnErrorOperationCanceled;
        }
    }
    if (err == 0) {
        const SessionSettings& set = t.settings;
        const ErrorCode e = set.proxy.type != ftpProxyTypeNone
                                ? s->open_proxy(set.connect, set.proxy)
                                : s->open(set.connect);
        err = e;
        if (err == 0 && !set.directory.empty() && s->change_directory(set.directory) < 0) {
            err = error_code(last_error());
        }
        if (err == 0) {
            s->set_buffer_size(set.buffer_size);
            s->set_priority(set.priority);
            if (s->set_file_type(set.auto_type ? ftpFileTypeAuto : set.file_type) < 0) {
                err = error_code(last_error());
            }
        }
        std::lock_guard lock(t.mutex);
        if (err == 0 && (t.flags & kFlagsEnding) != 0) {
            err = qnErrorOperationCanceled;
        }
    }
    call_back(t, kTaskBegin, err);
    if (err == 0) {
        pause_while_suspended(t);
        s->set_block_hook([&t, &s] {
            pause_while_suspended(t);
            bool ending = false;
            {
                std::lock_guard lock(t.mutex);
                ending = (t.flags & kFlagsEnding) != 0;
            }
            if (ending) {
                s->cancel();
            }
        });
        err = run_kind(t, *s);
        s->set_block_hook({});
    }
    {
        std::lock_guard lock(t.mutex);
        t.error = err;
        t.end_ms = now_ms();
        t.flags |= kFlagFinished;
    }
    notify(t);
    call_back(t, kTaskEnd, err);
    if (handle >= 0) {
        s->close();
        client_sessions().free(handle);
    }
    {
        std::lock_guard lock(t.mutex);
        t.session.reset();
        t.session_handle = -1;
        t.request.data.clear();
        t.request.data.shrink_to_fit();
        t.worker_done = true;
    }
    notify(t);
}

// Waits until the worker has ended, up to ms (negative: no limit).
bool wait_worker(Task& t, std::int64_t ms) {
    std::unique_lock lock(t.mutex);
    auto done = [&] { return t.worker_done; };
    if (ms < 0) {
        t.changed.wait(lock, done);
        return true;
    }
    return t.changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

}  // namespace

SessionSettings ClientSession::settings() const {
    SessionSettings out;
    out.connect.host = host_;
    out.connect.port = port_;
    out.connect.user = user_;
    out.connect.password = password_;
    if (has_account_) {
        out.connect.account = account_;
    }
    out.connect.timeout_seconds = timeout_s_;
    // The task keeps its own keep-alive rules: none (it ends after one transfer).
    out.connect.options = options.load() & ~(ftpOptionKeepAlive | kOptionKeepAliveWithData);
    if (passive_) {
        out.connect.options |= ftpOptionPassive;
    } else {
        out.connect.options &= ~ftpOptionPassive;
    }
    out.connect.security = security_;
    out.connect.allow_foreign_passive = allow_foreign_passive_;
    out.connect.ssh_identity_file = ssh_identity_file_;
    out.connect.ssh_identity_passphrase = ssh_identity_passphrase_;
    out.connect.ssh_known_hosts_file = ssh_known_hosts_file_;
    out.connect.ssh_strict_host_key = ssh_strict_host_key_;
    if (proxy_type_ != ftpProxyTypeNone) {
        out.proxy.type = proxy_type_;
        out.proxy.host = proxy_host_;
        out.proxy.port = proxy_port_;
        out.proxy.user = proxy_user_;
        out.proxy.password = proxy_password_;
    }
    out.directory = cwd_;
    out.auto_type = auto_type_;
    out.file_type = current_type_;
    out.buffer_size = buffer_.size();
    out.priority = priority_;
    return out;
}

std::uint32_t start_task(std::int32_t parent, TaskRequest request) {
    auto session = client_sessions().lookup_unchecked(parent);
    if (!session) {
        return 0;
    }
    const bool needs_local = request.kind == TaskKind::Download || request.kind == TaskKind::Upload;
    const bool needs_remote =
        request.kind != TaskKind::ListingText && request.kind != TaskKind::ListingWideText;
    if ((needs_local && request.local.empty()) || (needs_remote && request.remote.empty())) {
        set_last_error(qnErrorInvalidFileName);
        return 0;
    }
    if (request.local.size() > kMaxTaskName || request.remote.size() > kMaxTaskName) {
        set_last_error(qnErrorInvalidFileName);
        return 0;
    }
    if (request.kind < TaskKind::Download || request.kind > TaskKind::ListingWideText) {
        set_last_error(qnErrorInvalidParameter);
        return 0;
    }
    auto task = std::make_shared<Task>();
    task->request = std::move(request);
    task->settings = session->settings();
    task->creator = current_thread_id();
    {
        std::lock_guard guard(client_library().lock());
        auto& slots = table();
        std::size_t slot = kMaxTasks;
        for (std::size_t i = 0; i < kMaxTasks; ++i) {
            if (!slots[i]) {
                slot = i;
                break;
            }
        }
        if (slot == kMaxTasks) {
            // Reuse the finished task whose end lies furthest back.
            std::int64_t oldest = 0;
            for (std::size_t i = 0; i < kMaxTasks; ++i) {
                std::lock_guard lock(slots[i]->mutex);
                if ((slots[i]->flags & kFlagFinished) != 0 &&
                    (slot == kMaxTasks || slots[i]->end_ms < oldest)) {
                    slot = i;
                    oldest = slots[i]->end_ms;
                }
            }
        }
        if (slot == kMaxTasks) {
            set_last_error(qnErrorTooManyThreads);
            return 0;
        }
        task->slot = slot;
        task->id = g_next_id++;
        task->start_ms = now_ms();
        slots[slot] = task;
        if (!g_shutdown_registered) {
            g_shutdown_registered = true;
            client_library().add_shutdown_step([] {
                stop_all_tasks();
                std::lock_guard again(client_library().lock());
                g_shutdown_registered = false;
            });
        }
    }
    if (!platform::thread::start_detached(kTaskStackBytes, [task] { worker(task); })) {
        std::lock_guard guard(client_library().lock());
        table()[task->slot].reset();
        set_last_error(qnErrorThreadCreationFailed);
        return 0;
    }
    // The caller goes on at once: the worker reads nothing of the parent
    // session (its settings were copied above), so there is nothing to
    // wait for.
    set_last_error(0);
    return task->id;
}

std::uint32_t start_download_task(std::int32_t parent, const std::string& local,
                                  const std::string& remote, std::uint32_t flags,
                                  std::uint64_t offset, TaskCallback callback) {
    TaskRequest r;
    r.kind = TaskKind::Download;
    r.local = local;
    r.remote = remote;
    r.flags = flags;
    r.offset = offset;
    r.callback = std::move(callback);
    return start_task(parent, std::move(r));
}

std::uint32_t start_upload_task(std::int32_t parent, const std::string& local,
                                const std::string& remote, std::uint32_t flags,
                                std::uint64_t offset, TaskCallback callback) {
    TaskRequest r;
    r.kind = TaskKind::Upload;
    r.local = local;
    r.remote = remote;
    r.flags = flags;
    r.offset = offset;
    r.callback = std::move(callback);
    return start_task(parent, std::move(r));
}

int task_state(std::uint32_t id, TransferStatus* status) {
    auto t = find_or_fail(id);
    if (!t) {
        return -1;
    }
    std::lock_guard lock(t->mutex);
    if (status != nullptr) {
        *status = t->status;
    }
    if ((t->flags & kFlagFinished) != 0) {
        return kTaskFinishedState;
    }
    return (t->flags & kFlagSuspended) != 0 ? kTaskSuspendedState : kTaskRunning;
}

int task_finished(std::uint32_t id) {
    auto t = find_or_fail(id);
    if (!t) {
        return -1;
    }
    std::lock_guard lock(t->mutex);
    return (t->flags & kFlagFinished) != 0 ? 1 : 0;
}

std::uint32_t task_result(std::uint32_t id) {
    auto t = find_or_fail(id);
    if (!t) {
        return qnErrorInvalidTask;
    }
    std::lock_guard lock(t->mutex);
    if ((t->flags & kFlagFinished) != 0) {
        return t->error;
    }
    return (t->flags & kFlagSuspended) != 0 ? qnErrorTaskSuspended : qnErrorTaskActive;
}

int wait_task(std::uint32_t id, std::int64_t ms, std::uint32_t* elapsed, std::uint32_t* error) {
    auto t = find_or_fail(id);
    if (!t) {
        return 0;
    }
    if (is_worker(*t)) {
        set_last_error(qnErrorThreadDeadlock);
        return 0;
    }
    {
        std::lock_guard lock(t->mutex);
        if ((t->flags & (kFlagSuspended | kFlagFinished)) == kFlagSuspended) {
            set_last_error(qnErrorTaskSuspended);
            return 0;
        }
    }
    const bool ended = wait_worker(*t, ms);
    std::lock_guard lock(t->mutex);
    const bool finished = (t->flags & kFlagFinished) != 0;
    if (elapsed != nullptr) {
        const std::int64_t end = t->end_ms != 0 ? t->end_ms : now_ms();
        *elapsed = static_cast<std::uint32_t>(std::max<std::int64_t>(0, end - t->start_ms));
    }
    if (error != nullptr) {
        *error = finished ? t->error : 0;
    }
    set_last_error(0);
    return ended || finished ? 1 : 0;
}

bool wait_tasks(std::span<const std::uint32_t> ids, std::int64_t ms) {
    std::vector<std::shared_ptr<Task>> tasks;
    if (ids.empty()) {
        std::lock_guard guard(client_library().lock());
        for (const auto& t : table()) {
            if (!t) {
                continue;
            }
            std::lock_guard lock(t->mutex);
            if ((t->flags & (kFlagFinished | kFlagSuspended)) == 0) {
                tasks.push_back(t);
            }
        }
    } else {
        if (ids.size() > kMaxTasks) {
            set_last_error(qnErrorBufferTooSmall);
            return false;
        }
        for (const std::uint32_t id : ids) {
            if (auto t = find(id)) {
                tasks.push_back(t);
            }
        }
    }
    for (const auto& t : tasks) {
        if (is_worker(*t)) {
            set_last_error(qnErrorThreadDeadlock);
            return false;
        }
    }
    const std::int64_t deadline = now_ms() + std::max<std::int64_t>(ms, 0);
    for (;;) {
        bool all = true;
        for (const auto& t : tasks) {
            const std::int64_t left = deadline - now_ms();
            const std::int64_t per = ms <= 0 ? 0 : std::clamp<std::int64_t>(left, 0, 100);
            if (!wait_worker(*t, per)) {
                all = false;
            }
        }
        if (all) {
            set_last_error(0);
            return true;
        }
        if (now_ms() >= deadline) {
            set_last_error(qnErrorTaskActive);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool abort_task(std::uint32_t id, std::int64_t ms) {
    auto t = find_or_fail(id);
    if (!t) {
        return false;
    }
    if (is_worker(*t)) {
        set_last_error(qnErrorThreadDeadlock);
        return false;
    }
    std::shared_ptr<ClientSession> s;
    bool was_suspended = false;
    {
        std::lock_guard lock(t->mutex);
        if ((t->flags & kFlagFinished) != 0) {
            set_last_error(qnErrorTaskFinished);
            return false;
        }
        s = t->session;
        was_suspended = (t->flags & kFlagSuspended) != 0;
        t->flags &= ~kFlagSuspended;
        t->flags |= kFlagAborting;
    }
    if (s) {
        s->cancel();
    }
    notify(*t);
    if (was_suspended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = wait_worker(*t, ms);
    set_last_error(ended ? 0 : qnErrorTaskActive);
    return ended;
}

bool suspend_task(std::uint32_t id) {
    auto t = find_or_fail(id);
    if (!t) {
        return false;
    }
    if (is_worker(*t)) {
        set_last_error(qnErrorThreadDeadlock);
        return false;
    }
    std::lock_guard lock(t->mutex);
    if ((t->flags & kFlagFinished) != 0) {
        set_last_error(qnErrorTaskFinished);
        return false;
    }
    t->flags |= kFlagSuspended;
    set_last_error(0);
    return true;
}

bool resume_task(std::uint32_t id) {
    auto t = find_or_fail(id);
    if (!t) {
        return false;
    }
    if (is_worker(*t)) {
        set_last_error(qnErrorThreadDeadlock);
        return false;
    }
    {
        std::lock_guard lock(t->mutex);
        t->flags &= ~kFlagSuspended;
    }
    notify(*t);
    set_last_error(0);
    return true;
}

std::size_t list_active_tasks(std::uint32_t (&out)[kMaxTasks]) {
    std::lock_guard guard(client_library().lock());
    std::size_t n = 0;
    for (const auto& t : table()) {
        if (!t) {
            continue;
        }
        std::lock_guard lock(t->mutex);
        if ((t->flags & kFlagFinished) == 0) {
            out[n++] = t->id;
        }
    }
    return n;
}

std::uint32_t task_of_session(std::int32_t handle) {
    std::lock_guard guard(client_library().lock());
    for (const auto& t : table()) {
        if (!t) {
            continue;
        }
        std::lock_guard lock(t->mutex);
        if (t->session_handle == handle && handle >= 0) {
            return t->id;
        }
    }
    set_last_error(qnErrorInvalidTask);
    return 0;
}

bool task_output(std::uint32_t id, std::vector<std::uint8_t>& out) {
    auto t = find_or_fail(id);
    if (!t) {
        return false;
    }
    std::lock_guard lock(t->mutex);
    if ((t->flags & kFlagFinished) == 0) {
        set_last_error(qnErrorTaskActive);
        return false;
    }
    out = t->output;
    return true;
}

bool task_wide_output(std::uint32_t id, std::wstring& out) {
    auto t = find_or_fail(id);
    if (!t) {
        return false;
    }
    std::lock_guard lock(t->mutex);
    if ((t->flags & kFlagFinished) == 0) {
        set_last_error(qnErrorTaskActive);
        return false;
    }
    out = t->wide_output;
    return true;
}

void stop_all_tasks() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard guard(client_library().lock());
        for (auto& t : table()) {
            if (t) {
                tasks.push_back(std::move(t));
                t.reset();
            }
        }
    }
    for (const auto& t : tasks) {
        std::shared_ptr<ClientSession> s;
        {
            std::lock_guard lock(t->mutex);
            if ((t->flags & kFlagFinished) == 0) {
                t->end_ms = now_ms();
            }
            t->flags |= kFlagFinished | kFlagStopping;
            t->flags &= ~kFlagSuspended;
            s = t->session;
        }
        if (s) {
            s->cancel();
        }
        notify(*t);
    }
    // A worker that does not end in time is left to finish on its own: its
    // record stays alive with it and no callback reaches the host any more.
    for (const auto& t : tasks) {
        wait_worker(*t, 100);
    }
}

}  // namespace quill::ftpclient
