#include "ftpclient/sftp/write_behind.h"

#include <system_error>
#include <utility>

namespace quill::sftp {

WriteBehind::WriteBehind(platform::localfile::File& file, std::size_t limit)
    : file_(file), limit_(limit) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: push() writes in the caller's turn instead.
    }
}

WriteBehind::~WriteBehind() {
    (void)finish();
}

void WriteBehind::write_now(std::vector<std::uint8_t>& block) {
    if (error_ == 0) {
        error_ = file_.write(block.data(), block.size());
    }
}

bool WriteBehind::push(std::span<const std::uint8_t> data) {
    if (!thread_.joinable()) {
        if (finished_ || error_ != 0) {
            return false;
        }
        std::vector<std::uint8_t> block(data.begin(), data.end());
        write_now(block);
        return error_ == 0;
    }
    std::unique_lock lock(mutex_);
    wake_reader_.wait(lock, [&] { return queued_ < limit_ || error_ != 0; });
    if (error_ != 0 || closing_) {
        return false;
    }
    std::vector<std::uint8_t> block;
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    block.assign(data.begin(), data.end());
    queued_ += block.size();
    const bool was_empty = queue_.empty();
    queue_.push_back(std::move(block));
    if (was_empty) {
        wake_writer_.notify_one();
    }
    return true;
}

void WriteBehind::run() {
    std::deque<std::vector<std::uint8_t>> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_writer_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) {
            return;
        }
        batch.swap(queue_);
        const bool failed = error_ != 0;
        lock.unlock();
        int e = 0;
        std::size_t written = 0;
        for (std::vector<std::uint8_t>& block : batch) {
            if (!failed && e == 0) {
                e = file_.write(block.data(), block.size());
            }
            written += block.size();
        }
        lock.lock();
        if (error_ == 0) {
            error_ = e;
        }
        queued_ -= written;
        while (!batch.empty()) {
            if (spare_.size() < 4) {
                spare_.push_back(std::move(batch.front()));
            }
            batch.pop_front();
        }
        wake_reader_.notify_one();
    }
}

int WriteBehind::finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_writer_.notify_one();
        thread_.join();
    }
    finished_ = true;
    return error_;
}

}  // namespace quill::sftp
