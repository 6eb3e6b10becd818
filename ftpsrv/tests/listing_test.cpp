// Listing lines of every style, and the ASCII conversion, as golden data.
#include "ftpsrv/listing.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quill::ftpsrv {
namespace {

using platform::fs::EntryKind;
using platform::fs::Status;

std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&tm));
}

Status file(std::uint64_t size, std::int64_t mtime, bool read_only = false) {
    Status s;
    s.kind = EntryKind::File;
    s.size = size;
    s.mtime = mtime;
    s.read_only = read_only;
    return s;
}

Status dir(std::int64_t mtime) {
    Status s;
    s.kind = EntryKind::Directory;
    s.mtime = mtime;
    return s;
}

TEST(Listing, GoldenLines) {
    ListingClock clock;
    clock.now = utc(2026, 12, 24, 9, 0);
    struct Case {
        std::string name;
        Status st;
        int style;
        std::string line;
    };
    const Case cases[] = {
        {"a.txt", file(6, utc(2026, 3, 1, 12, 30)), kStyleNames, "a.txt"},
        // A 12-hour clock: half past noon is PM, five past midnight 12:05AM.
        {"noon.txt", file(1234, utc(2015, 3, 1, 12, 30)), kStyleMsdos,
         "03-01-15  12:30PM                    1234 noon.txt"},
        {"pm.txt", file(0, utc(2015, 3, 1, 13, 30)), kStyleMsdos,
         "03-01-15  01:30PM                       0 pm.txt"},
        {"night.txt", file(7, utc(2015, 3, 1, 0, 5)), kStyleMsdos,
         "03-01-15  12:05AM                       7 night.txt"},
        {"old.txt", file(7, utc(1999, 12, 31, 11, 59)), kStyleMsdos,
         "12-31-1999  11:59AM                     7 old.txt"},
        {"docs", dir(utc(2020, 1, 2, 3, 4)), kStyleMsdos,
         "01-02-20  03:04AM        <DIR>            docs"},
        {"a.txt", file(6, utc(2026, 1, 5, 8, 7)), kStyleUnix,
         "-rw-rw-rw-   1    owner    group            6 Jan  5 08:07 a.txt"},
        {"old.txt", file(6, utc(2025, 12, 31, 23, 0)), kStyleUnix,
         "-rw-rw-rw-   1    owner    group            6 Dec 31  2025 old.txt"},
        {"run.exe", file(10, utc(2026, 2, 1, 0, 0), true), kStyleUnix,
         "-r-xr-xr-x   1    owner    group           10 Feb  1 00:00 run.exe"},
        {"docs", dir(utc(2026, 2, 1, 0, 0)), kStyleUnix,
         "drwxrwxrwx   2    owner    group         4096 Feb  1 00:00 docs"},
        {"a.txt", file(6, utc(2020, 1, 2, 3, 4, 5)), kStyleFacts,
         "type=file;size=6;modify=20200102030405;perm=adfrw; a.txt"},
        {"a.txt", file(6, utc(2020, 1, 2, 3, 4, 5), true), kStyleFacts + kStyleMsdos,
         "type=file;size=6;modify=20200102030405;perm=fr;Win32.ea=00000021; a.txt"},
        {"run.exe", file(1, utc(2020, 1, 2, 3, 4, 5), true), kStyleFacts + kStyleUnix,
         "type=file;size=1;modify=20200102030405;perm=fr;UNIX.mode=0555;UNIX.owner=owner;"
         "UNIX.group=group; run.exe"},
        {".", dir(utc(2020, 1, 2, 3, 4, 5)), kStyleFacts,
         "type=cdir;modify=20200102030405;perm=cdeflmp; ."},
        {"..", dir(utc(2020, 1, 2, 3, 4, 5)), kStyleFacts,
         "type=pdir;modify=20200102030405;perm=cdeflmp; .."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_entry(c.name, c.st, c.style, clock), c.line) << c.name << " " << c.style;
    }
    EXPECT_EQ(format_entry(std::string(600, 'n'), file(1, 0), kStyleNames, clock).size(),
              kMaxListingLine);
}

TEST(Listing, Filters) {
    Status f = file(1, 0);
    Status dev;
    dev.kind = EntryKind::Device;
    EXPECT_TRUE(listed("a", f, false));
    EXPECT_FALSE(listed(".profile", f, false));
    EXPECT_TRUE(listed(".profile", f, true));
    EXPECT_FALSE(listed("fifo", dev, true));
    EXPECT_TRUE(listed("~tmp", f, false));
    EXPECT_FALSE(listed("~tmp", f, false, true));
}

TEST(AsciiConversion, LineEnds) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\nb", "a\r\nb"},   {"a\r\nb\r\n", "a\r\nb\r\n"}, {"a\r\rb", "a\r\n\rb"},
        {"\n\n", "\r\n\r\n"}, {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string out;
        std::uint8_t last = 0;
        ascii_convert(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size(), out, last);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // The last byte carries across blocks: a CR at the end of one block and
    // an LF at the start of the next stay one line end.
    std::string out;
    std::uint8_t last = 0;
    ascii_convert(reinterpret_cast<const std::uint8_t*>("a\r"), 2, out, last);
    ascii_convert(reinterpret_cast<const std::uint8_t*>("\nb"), 2, out, last);
    EXPECT_EQ(out, "a\r\nb");
}

}  // namespace
}  // namespace quill::ftpsrv
