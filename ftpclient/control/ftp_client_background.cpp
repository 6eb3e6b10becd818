// Non-blocking mode: an operation runs on the control's worker thread while
// the host goes on; its events travel through the thread's dispatcher, and
// the data stream's readiness is watched so OnRead and OnWrite say when a
// Read or Write will not wait.
#include <algorithm>

#include "ftpclient/control/ftp_client_impl.h"
#include "netfoundation/errors.h"
#include "platform/event/event.h"

namespace quill {

using ftpclient::ClientSession;

namespace {

constexpr std::int64_t kWatchSliceMs = 100;

}  // namespace

bool FtpClient::Impl::on_worker() const {
    return worker_id.load() == std::this_thread::get_id();
}

void FtpClient::Impl::record_error(std::uint32_t code) {
    last_error = kAutomationErrorBase + client_error_number(code);
    net::set_last_error(code);
}

void FtpClient::Impl::deliver(const HeldEvent& e) {
    if (frozen) {
        held.push_back(e);
        return;
    }
    raise_engine_event(e);
}

void FtpClient::Impl::emit(HeldEvent e) {
    auto b = bridge;
    auto post = [&b](HeldEvent event) {
        b->dispatcher->post([b, event = std::move(event)] {
            if (b->impl != nullptr) {
                b->impl->deliver(event);
            }
        });
    };
    if (on_worker() && worker_reply) {
        post(std::move(*worker_reply));
        worker_reply.reset();
    }
    post(std::move(e));
}

std::int32_t FtpClient::Impl::run(std::int32_t* error_out, Completion done, SessionWork work,
                                  WorkFinish finish) {
    std::uint32_t e = 0;
    ClientSession* s = live(e);
    if (s == nullptr) {
        return fail(e, error_out);
    }
    if (props.blocking) {
        const std::uint32_t failure = work(*s);
        if (finish) {
            finish(failure == 0);
        }
        return failure != 0 ? fail(failure, error_out) : succeed(error_out);
    }
    start_background(done, std::move(work), std::move(finish));
    return succeed(error_out);
}

void FtpClient::Impl::start_background(Completion done, SessionWork work, WorkFinish finish) {
    if (worker.joinable()) {
        worker.join();
    }
    busy = true;
    const std::uint64_t gen = ++generation;
    std::shared_ptr<ClientSession> s = session;
    auto b = bridge;
    const bool secure_shell = (s->session_options() & ftpOptionSecureShell) != 0;
    worker = std::thread([this, b, s, gen, done, secure_shell, work = std::move(work),
                          finish = std::move(finish)] {
        worker_id.store(std::this_thread::get_id());
        const std::uint32_t failure = work(*s);
        std::optional<HeldEvent> reply = std::move(worker_reply);
        worker_reply.reset();
        if (!reply && secure_shell && done == Completion::Reply) {
            // No replies cross a secure shell: the one the engine stands in
            // for ends the operation the same way.
            HeldEvent e;
            e.event = net::EventCommand;
            e.reply_code = s->last_reply_code();
            e.reply_text = s->last_reply_text();
            reply = std::move(e);
        }
        worker_id.store(std::thread::id());
        b->dispatcher->post([b, gen, failure, reply = std::move(reply), finish, done] {
            if (b->impl != nullptr) {
                b->impl->complete_background(gen, failure, reply, finish, done);
            }
        });
    });
}

void FtpClient::Impl::complete_background(std::uint64_t gen, std::uint32_t error,
                                          std::optional<HeldEvent> reply,
                                          const WorkFinish& finish, Completion done) {
    if (gen != generation || !busy) {
        return;  // stopped meanwhile (Disconnect, Reset)
    }
    busy = false;
    if (worker.joinable()) {
        worker.join();
    }
    if (reply) {
        deliver(*reply);
    }
    if (finish) {
        finish(error == 0);
    }
    HeldEvent end;
    if (error != 0) {
        record_error(error);
        end.call = [code = error](FtpClientEvents& h) {
            h.OnError(client_error_number(code), net::describe_error(code));
        };
    } else {
        switch (done) {
            case Completion::Connect:
                end.call = [](FtpClientEvents& h) { h.OnConnect(); };
                break;
            case Completion::LastFile:
                end.call = [](FtpClientEvents& h) { h.OnLastFile(); };
                break;
            case Completion::Read:
                arm_notification(false);
                return;
            case Completion::Reply:
                return;
        }
    }
    deliver(end);
}

void FtpClient::Impl::stop_background() {
    disarm_notification();
    if (!worker.joinable()) {
        return;
    }
    if (session) {
        session->cancel();
    }
    worker.join();
    ++generation;
    busy = false;
}

// ---- readiness of the data stream ----

void FtpClient::Impl::disarm_notification() {
    ++notify_generation;
    if (watch_stop) {
        watch_stop->store(true);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    watch_stop.reset();
}

void FtpClient::Impl::arm_notification(bool write) {
    if (props.blocking || !connected()) {
        return;
    }
    disarm_notification();
    const std::uint64_t gen = notify_generation;
    auto b = bridge;
    auto notify = [b, gen, write] {
        b->dispatcher->post([b, gen, write] {
            FtpClient::Impl* m = b->impl;
            if (m == nullptr || m->notify_generation != gen) {
                return;  // the stream was closed meanwhile
            }
            HeldEvent e;
            e.event = write ? net::EventWrite : net::EventRead;
            m->deliver(e);
        });
    };
    const int fd = session->data_descriptor();
    // A secure-shell stream reads and writes through its own buffers, and
    // bytes already buffered need no wait either.
    if (fd < 0 || (!write && session->readable())) {
        notify();
        return;
    }
    watch_stop = std::make_shared<std::atomic<bool>>(false);
    watcher = std::thread([fd, write, stop = watch_stop, notify] {
        while (!stop->load()) {
            platform::event::PollItem item{
                fd, write ? platform::event::kPollOut : platform::event::kPollIn, 0};
            int error = 0;
            const int ready = platform::event::poll_items(&item, 1, kWatchSliceMs, &error);
            if (ready != 0) {
                // Ready, closed or failed: the next Read or Write tells which.
                notify();
                return;
            }
        }
    });
}

}  // namespace quill
