#include "platform/fs/mapped_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/confined.h"

namespace quill::platform::fs {
namespace {

// A scratch file of `size` bytes of a position-dependent pattern.
class ScratchFile {
  public:
    explicit ScratchFile(std::size_t size) {
        char name[] = "/tmp/mapped_view_test.XXXXXX";
        int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        fd_.reset(fd);
        bytes_.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes_[i] = static_cast<std::uint8_t>((i * 131u + i / 4096u) & 0xFFu);
        }
        EXPECT_EQ(write_all(fd_, bytes_.data(), bytes_.size()), 0);
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    const Fd& fd() const { return fd_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::string path_;
    Fd fd_;
    std::vector<std::uint8_t> bytes_;
};

// Sums every byte, so that the compiler cannot skip the reads.
unsigned sum(const std::uint8_t* p, std::size_t n) {
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += p[i];
    }
    return s;
}

TEST(MappedView, ShowsTheFileFromAnyOffset) {
    ScratchFile f(3 * 4096 + 100);
    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    const Case cases[] = {{0, 3 * 4096 + 100}, {1, 10}, {4095, 2}, {4096, 4096}, {5000, 7388}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        MappedView v;
        ASSERT_EQ(v.open(f.fd(), c.offset, c.length), 0);
        ASSERT_EQ(v.size(), c.length);
        EXPECT_TRUE(std::equal(v.data(), v.data() + v.size(), f.bytes().begin() +
                                                                   static_cast<long>(c.offset)));
        EXPECT_FALSE(v.cut());
    }
    MappedView v;
    EXPECT_EQ(v.open(f.fd(), 0, 0), EINVAL);
    EXPECT_EQ(v.data(), nullptr);
}

TEST(MappedView, OneViewPerThread) {
    ScratchFile f(8192);
    MappedView a;
    ASSERT_EQ(a.open(f.fd(), 0, 4096), 0);
    MappedView b;
    EXPECT_EQ(b.open(f.fd(), 0, 4096), EBUSY);
    int other = -1;
    std::thread([&] {
        MappedView c;
        other = c.open(f.fd(), 4096, 4096);
    }).join();
    EXPECT_EQ(other, 0);
    a.close();
    EXPECT_EQ(b.open(f.fd(), 0, 4096), 0);
    // Opening again replaces the view instead of refusing.
    EXPECT_EQ(b.open(f.fd(), 4096, 4096), 0);
    EXPECT_EQ(b.data()[0], f.bytes()[4096]);
}

TEST(MappedView, AFileCutShortReadsAsZerosAndMarksTheView) {
    ScratchFile f(16 * 4096);
    MappedView v;
    ASSERT_EQ(v.open(f.fd(), 100, 16 * 4096 - 100), 0);
    // Another writer truncates the file in the middle of the view's fifth
    // page: without the guard the read below would end the process.
    ASSERT_EQ(::ftruncate(f.fd().get(), 4 * 4096 + 10), 0);
    unsigned s = sum(v.data(), v.size());
    EXPECT_TRUE(v.cut());
    // What is still in the file reads as it was; the lost pages as zeros.
    const std::size_t kept = 5 * 4096 - 100;
    EXPECT_EQ(s, sum(f.bytes().data() + 100, 4 * 4096 + 10 - 100));
    EXPECT_EQ(v.data()[kept], 0);
    EXPECT_EQ(v.data()[v.size() - 1], 0);
    v.close();
    EXPECT_FALSE(v.cut());
    // The next view of the same thread starts clean.
    ASSERT_EQ(v.open(f.fd(), 0, 4096), 0);
    EXPECT_FALSE(v.cut());
}

// A view held open on a thread of its own (a thread has one view at most)
// until the holder goes.
class HeldView {
  public:
    HeldView(const Fd& fd, std::uint64_t offset, std::size_t length) {
        std::future<int> rc = opened_.get_future();
        thread_ = std::thread([this, &fd, offset, length] {
            opened_.set_value(view_.open(fd, offset, length));
            release_.get_future().wait();
        });
        rc_ = rc.get();
    }
    ~HeldView() {
        release_.set_value();
        thread_.join();
    }
    int rc() const { return rc_; }
    const MappedView& view() const { return view_; }

  private:
    MappedView view_;
    std::promise<int> opened_;
    std::promise<void> release_;
    std::thread thread_;
    int rc_ = -1;
};

TEST(MappedView, ViewsOfOneRangeShareOneMapping) {
    ScratchFile f(8 * 4096);
    MappedView mine;
    ASSERT_EQ(mine.open(f.fd(), 100, 5 * 4096), 0);
    {
        HeldView same(f.fd(), 100, 5 * 4096);
        HeldView other(f.fd(), 100, 5 * 4096 - 1);
        ASSERT_EQ(same.rc(), 0);
        ASSERT_EQ(other.rc(), 0);
        EXPECT_EQ(same.view().data(), mine.data());
        EXPECT_NE(other.view().data(), mine.data());
        EXPECT_TRUE(std::equal(other.view().data(), other.view().data() + other.view().size(),
                               f.bytes().begin() + 100));
    }
    // The others have gone; the mapping stays while a view is open.
    EXPECT_TRUE(std::equal(mine.data(), mine.data() + mine.size(), f.bytes().begin() + 100));
    mine.close();
    ASSERT_EQ(mine.open(f.fd(), 100, 5 * 4096), 0);
    EXPECT_TRUE(std::equal(mine.data(), mine.data() + mine.size(), f.bytes().begin() + 100));
}

TEST(MappedView, ACutMappingMarksEveryViewOfItAndServesNoNewOne) {
    ScratchFile f(16 * 4096);
    MappedView mine;
    ASSERT_EQ(mine.open(f.fd(), 0, 16 * 4096), 0);
    HeldView other(f.fd(), 0, 16 * 4096);
    ASSERT_EQ(other.rc(), 0);
    ASSERT_EQ(other.view().data(), mine.data());
    ASSERT_EQ(::ftruncate(f.fd().get(), 6 * 4096), 0);
    EXPECT_EQ(sum(mine.data(), mine.size()), sum(f.bytes().data(), 6 * 4096));
    EXPECT_TRUE(mine.cut());
    // The other view never touched the lost pages, yet it reads the zeros
    // put in their place, so it must know as well.
    EXPECT_TRUE(other.view().cut());
    EXPECT_EQ(other.view().data()[7 * 4096], 0);
    // The file gets its bytes back: a view opened now shows them, not the
    // zeros of the cut mapping.
    ASSERT_EQ(::pwrite(f.fd().get(), f.bytes().data(), f.bytes().size(), 0),
              static_cast<ssize_t>(f.bytes().size()));
    HeldView later(f.fd(), 0, 16 * 4096);
    ASSERT_EQ(later.rc(), 0);
    EXPECT_NE(later.view().data(), mine.data());
    EXPECT_FALSE(later.view().cut());
    EXPECT_TRUE(std::equal(later.view().data(), later.view().data() + later.view().size(),
                           f.bytes().begin()));
}

TEST(MappedViewDeathTest, ABusErrorElsewhereStillEndsTheProcess) {
    ScratchFile f(4096);
    MappedView v;
    ASSERT_EQ(v.open(f.fd(), 0, 4096), 0);  // the guard is in place now
    v.close();
    EXPECT_DEATH(::raise(SIGBUS), "");
    // A fault on a mapping the guard does not watch.
    EXPECT_DEATH(
        {
            ScratchFile g(3 * 4096);
            void* m = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, g.fd().get(), 0);
            (void)::ftruncate(g.fd().get(), 0);
            volatile std::uint8_t b = static_cast<volatile std::uint8_t*>(m)[4096];
            (void)b;
            std::_Exit(0);
        },
        "");
}

}  // namespace
}  // namespace quill::platform::fs
