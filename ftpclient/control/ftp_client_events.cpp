// Event delivery: the control's own session raises its events on the
// host's thread while a method runs; task workers post theirs to the
// thread's dispatcher, which the host pumps.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "ftpclient/control/ftp_client_impl.h"
#include "ftpclient/tasks.h"
#include "netfoundation/errors.h"
#include "netfoundation/events.h"

namespace quill {

FtpClientEvents::~FtpClientEvents() = default;
void FtpClientEvents::OnCancel() {}
void FtpClientEvents::OnCommand(std::int32_t, const std::string&) {}
void FtpClientEvents::OnConnect() {}
void FtpClientEvents::OnDisconnect() {}
void FtpClientEvents::OnError(std::int32_t, const std::string&) {}
void FtpClientEvents::OnFileList(const std::string&, std::int32_t, const std::string&,
                                 const std::string&, const std::string&, std::int32_t, bool) {}
void FtpClientEvents::OnGetFile(const std::string&, const std::string&) {}
void FtpClientEvents::OnLastFile() {}
void FtpClientEvents::OnProgress(const std::string&, std::int32_t, std::int32_t, std::int32_t) {}
void FtpClientEvents::OnPutFile(const std::string&, const std::string&) {}
void FtpClientEvents::OnRead() {}
void FtpClientEvents::OnTaskBegin(std::int32_t) {}
void FtpClientEvents::OnTaskEnd(std::int32_t, std::int32_t, std::int32_t) {}
void FtpClientEvents::OnTaskRun(std::int32_t, std::int32_t, std::int32_t) {}
void FtpClientEvents::OnTimeout() {}
void FtpClientEvents::OnWrite() {}

namespace {

thread_local std::weak_ptr<net::Dispatcher> t_dispatcher;

// In blocking mode the six socket notifications are never raised.
constexpr std::uint32_t kBlockingMask = 0xFFFFFFC0u;

std::int32_t cap32(std::uint64_t n) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(
        n, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

std::int32_t progress_percent(std::uint64_t copied, std::uint64_t size) {
    if (size == 0) {
        return copied == 0 ? 100 : 0;
    }
    return static_cast<std::int32_t>(std::min<std::uint64_t>(100, copied * 100 / size));
}

std::shared_ptr<net::Dispatcher> client_thread_dispatcher() {
    auto d = t_dispatcher.lock();
    if (!d) {
        d = std::make_shared<net::Dispatcher>();
        t_dispatcher = d;
    }
    return d;
}

bool FtpClient::PumpEvents(std::int64_t timeout_ms) {
    auto d = t_dispatcher.lock();
    if (!d) {
        return true;
    }
    return d->pump(net::Timeout::milliseconds(timeout_ms));
}

int FtpClient::EventDescriptor() {
    return client_thread_dispatcher()->descriptor();
}

std::string format_date(const net::CalendarTime& t) {
    // Room for any 16-bit field, so g++'s truncation check has nothing to say.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

bool parse_date(const std::string& text, net::CalendarTime& out) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    const int n =
        std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail);
    if ((n != 6 && n != 3) || y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
        mi > 59 || s > 60) {
        return false;
    }
    out = net::CalendarTime{};
    out.year = static_cast<std::uint16_t>(y);
    out.month = static_cast<std::uint16_t>(mo);
    out.day = static_cast<std::uint16_t>(d);
    out.hour = static_cast<std::uint16_t>(h);
    out.minute = static_cast<std::uint16_t>(mi);
    out.second = static_cast<std::uint16_t>(s);
    return true;
}

void FtpClient::Impl::raise_error(std::uint32_t code) {
    if (handler != nullptr) {
        handler->OnError(client_error_number(code), net::describe_error(code));
    }
}

void FtpClient::Impl::on_engine_event(std::uint32_t event, std::uint32_t error) {
    // Read through the atomic copy: the worker's events come here too.
    const std::uint32_t mask = all_events.load() ? 0xFFFFFFFFu : kBlockingMask;
    if ((event & mask) == 0) {
        return;
    }
    if (event == net::EventConnect) {
        return;  // the control raises OnConnect once its own connect steps are done
    }
    if (!dispatcher->on_owner_thread()) {
        // The worker of a non-blocking operation, or the keep-alive thread's
        // NOOP: raised on the host's thread like every other event. The
        // worker keeps the latest reply back, so the reply that ends its
        // operation comes with the operation's end.
        HeldEvent e = snapshot(event, error);
        if (on_worker() && event == net::EventCommand) {
            if (worker_reply) {
                HeldEvent earlier = std::move(*worker_reply);
                worker_reply.reset();
                emit(std::move(earlier));
            }
            worker_reply = std::move(e);
            return;
        }
        emit(std::move(e));
        return;
    }
    if (frozen) {
        held.push_back(snapshot(event, error));
        return;
    }
    raise_engine_event(snapshot(event, error));
}

HeldEvent FtpClient::Impl::snapshot(std::uint32_t event, std::uint32_t error) const {
    HeldEvent e;
    e.event = event;
    e.error = error;
    if (session) {
        e.reply_code = session->last_reply_code();
        if (event == net::EventCommand) {
            e.reply_text = session->last_reply_text();
        }
        if (event == net::EventGetFile || event == net::EventPutFile ||
            event == net::EventProgress) {
            session->statistics(e.status);
        }
    }
    return e;
}

void FtpClient::Impl::raise_engine_event(const HeldEvent& e) {
    if (e.event == net::EventCommand) {
        delivered_reply_code = e.reply_code;
        delivered_reply_text = e.reply_text;
    } else if (e.event == net::EventProgress || e.event == net::EventGetFile ||
               e.event == net::EventPutFile) {
        delivered_status = e.status;
    }
    FtpClientEvents* h = handler;
    if (h == nullptr) {
        return;
    }
    if (e.call) {
        e.call(*h);
        return;
    }
    const ftpclient::TransferStatus& st = e.status;
    switch (e.event) {
        case net::EventCancel:
            h->OnCancel();
            break;
        case net::EventCommand:
            h->OnCommand(e.reply_code, e.reply_text);
            break;
        case net::EventConnect:
            h->OnConnect();
            break;
        case net::EventDisconnect:
            h->OnDisconnect();
            break;
        case net::EventRead:
            h->OnRead();
            break;
        case net::EventWrite:
            h->OnWrite();
            break;
        case net::EventTimeout:
            h->OnTimeout();
            break;
        case net::EventGetFile:
            h->OnGetFile(st.local_name, st.remote_name);
            break;
        case net::EventPutFile:
            h->OnPutFile(st.local_name, st.remote_name);
            break;
        case net::EventProgress:
            h->OnProgress(st.remote_name, cap32(st.file_size), cap32(st.bytes_copied),
                          progress_percent(st.bytes_copied, st.file_size));
            break;
        default:
            break;
    }
}

void FtpClient::Impl::on_task_event(std::uint32_t id, int what, std::uint32_t error,
                                    std::int32_t elapsed, std::int32_t percent) {
    FtpClientEvents* h = handler;
    const auto tid = static_cast<std::int32_t>(id);
    switch (what) {
        case ftpclient::kTaskBegin:
            if (h != nullptr) {
                h->OnTaskBegin(tid);
            }
            break;
        case ftpclient::kTaskProgress:
            if (h != nullptr) {
                h->OnTaskRun(tid, elapsed, percent);
            }
            break;
        case ftpclient::kTaskEnd: {
            std::uint32_t waited = 0;
            std::uint32_t task_error = error;
            ftpclient::wait_task(id, kTaskEndWaitMs, &waited, &task_error);
            forget_task(id);
            if (h != nullptr) {
                h->OnTaskEnd(tid, static_cast<std::int32_t>(waited),
                             client_error_number(task_error));
            }
            break;
        }
        default:
            break;
    }
}

void FtpClient::Impl::forget_task(std::uint32_t id) {
    tasks.erase(std::remove(tasks.begin(), tasks.end(), id), tasks.end());
}

void FtpClient::FreezeEvents(bool frozen_now) {
    impl_->frozen = frozen_now;
    impl_->bridge->frozen = frozen_now;
    while (!impl_->frozen && !impl_->held.empty()) {
        const HeldEvent e = impl_->held.front();
        impl_->held.pop_front();
        impl_->raise_engine_event(e);
    }
}

void FtpClient::SetEventHandler(FtpClientEvents* events) {
    impl_->handler = events;
}

void FtpClient::SetUserMode(bool user_mode) {
    impl_->user_mode = user_mode;
}

}  // namespace quill
