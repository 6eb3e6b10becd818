#include "platform/fs/mapped_view.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fs/confined.h"

namespace quill::platform::fs {

// One mapping of a file range, shared by the views open on it.
struct MappedView::Mapping {
    Mapping(const struct stat& st, std::uint64_t off, std::size_t len, void* start,
            std::size_t bytes)
        : device(st.st_dev), inode(st.st_ino), offset(off), length(len), base(start),
          mapped(bytes) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(base, mapped); }

    bool shows(const struct stat& st, std::uint64_t off, std::size_t len) const {
        return device == st.st_dev && inode == st.st_ino && offset == off && length == len &&
               cut.load() == 0;
    }

    const dev_t device;
    const ino_t inode;
    const std::uint64_t offset;
    const std::size_t length;
    void* const base;  // page-aligned start
    const std::size_t mapped;
    int views = 0;  // under g_mutex
    // Set by the SIGBUS guard of whichever reader met the missing page;
    // lock-free, so the handler may set it.
    std::atomic<int> cut{0};
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free);

// The open view of this thread, as the SIGBUS guard sees it.
struct ThreadView {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::atomic<int>* cut = nullptr;
};
thread_local ThreadView t_view;

struct sigaction g_previous {};
bool g_guarded = false;
std::uintptr_t g_page = 4096;

// The mappings that have views open. Few at a time (one per downloading
// session at most), so a list serves.
std::mutex g_mutex;
using MappingList = std::vector<std::unique_ptr<MappedView::Mapping>>;
MappingList& mappings() {
    static MappingList list;
    return list;
}

// The mapping of the range that views are open on, with one more view
// counted; null when there is none. The caller holds g_mutex.
MappedView::Mapping* join(const struct stat& st, std::uint64_t offset, std::size_t length) {
    for (const auto& m : mappings()) {
        if (m->shows(st, offset, length)) {
            ++m->views;
            return m.get();
        }
    }
    return nullptr;
}

void on_bus_error(int sig, siginfo_t* info, void* context) {
    ThreadView& v = t_view;
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0 && v.end != 0 && addr >= v.begin && addr < v.end) {
        // Marked first: another reader of the shared mapping may meet the
        // zeros before this handler returns, and must not take them for
        // the file's bytes.
        v.cut->store(1);
        // Zero pages from the missing one to the end of the view: the read
        // that faulted goes on, and so do the ones after it.
        const std::uintptr_t page = addr & ~(g_page - 1);
        void* r = ::mmap(reinterpret_cast<void*>(page), v.end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (r != MAP_FAILED) {
            return;
        }
    }
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // A fault cannot be ignored; it ends the process as it would have
    // without the guard.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool install_guard() {
    static std::once_flag once;
    std::call_once(once, [] {
        long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0) {
            g_page = static_cast<std::uintptr_t>(page);
        }
        struct sigaction act {};
        act.sa_sigaction = on_bus_error;
        act.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&act.sa_mask);
        g_guarded = ::sigaction(SIGBUS, &act, &g_previous) == 0;
    });
    return g_guarded;
}

}  // namespace

MappedView::~MappedView() {
    close();
}

int MappedView::open(const Fd& fd, std::uint64_t offset, std::size_t length) {
    close();
    if (length == 0) {
        return EINVAL;
    }
    if (t_view.end != 0) {
        return EBUSY;
    }
    if (!install_guard()) {
        return ENOTSUP;
    }
    const std::uint64_t lead = offset % g_page;
    if (length > std::numeric_limits<std::size_t>::max() - lead ||
        offset - lead > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return EOVERFLOW;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return errno;
    }
    Mapping* m = nullptr;
    {
        std::lock_guard lock(g_mutex);
        m = join(st, offset, length);
    }
    if (m == nullptr) {
        const std::size_t mapped = static_cast<std::size_t>(lead) + length;
        // Populated at once: one call sets up the page tables instead of a
        // fault every few pages. Outside the lock, so that views of other
        // ranges need not wait for it.
        void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED | MAP_POPULATE, fd.get(),
                            static_cast<off_t>(offset - lead));
        if (base == MAP_FAILED) {
            return errno;
        }
        auto made = std::make_unique<Mapping>(st, offset, length, base, mapped);
        std::lock_guard lock(g_mutex);
        // A view of the same range may have been opened meanwhile; then
        // that mapping serves and this one goes (as `made` does).
        m = join(st, offset, length);
        if (m == nullptr) {
            m = made.get();
            m->views = 1;
            mappings().push_back(std::move(made));
        }
    }
    mapping_ = m;
    data_ = static_cast<const std::uint8_t*>(m->base) + lead;
    size_ = length;
    t_view.cut = &m->cut;
    t_view.begin = reinterpret_cast<std::uintptr_t>(m->base);
    t_view.end = t_view.begin + m->mapped;
    return 0;
}

void MappedView::close() {
    if (mapping_ == nullptr) {
        return;
    }
    t_view.end = 0;
    t_view.begin = 0;
    t_view.cut = nullptr;
    // Unmapped after the lock is released, by the end of `last`.
    std::unique_ptr<Mapping> last;
    {
        std::lock_guard lock(g_mutex);
        if (--mapping_->views == 0) {
            auto& list = mappings();
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& m) { return m.get() == mapping_; });
            last = std::move(*it);
            list.erase(it);
        }
    }
    mapping_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

bool MappedView::cut() const {
    return mapping_ != nullptr && mapping_->cut.load() != 0;
}

}  // namespace quill::platform::fs
