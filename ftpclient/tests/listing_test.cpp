// Listing lines as golden data: one vector file per format, read by one
// runner. Each "line" is followed by "expect field=value|..." or "none".
#include "ftpclient/listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ftpclient/constants.h"

namespace quill::ftpclient {
namespace {

std::string vector_path(const std::string& name) {
    const char* root = std::getenv("SUITE_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/ftpclient/tests/vectors/" + name;
}

std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t bar = text.find('|', start);
        const std::string piece =
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        const std::size_t eq = piece.find('=');
        if (eq != std::string::npos)
            out[piece.substr(0, eq)] = piece.substr(eq + 1);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

std::string date_text(const net::CalendarTime& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", d.year, d.month, d.day, d.hour,
                  d.minute);
    return buf;
}

void check_entry(const DirectoryEntry& e, const std::map<std::string, std::string>& want,
                 const std::string& where) {
    for (const auto& [key, value] : want) {
        std::string got;
        if (key == "name")
            got = e.name;
        else if (key == "dir")
            got = e.directory ? "1" : "0";
        else if (key == "link")
            got = e.link ? "1" : "0";
        else if (key == "target")
            got = e.link_target;
        else if (key == "size")
            got = std::to_string(e.size);
        else if (key == "perm")
            got = std::to_string(e.permissions);
        else if (key == "date")
            got = date_text(e.date);
        else if (key == "dow")
            got = std::to_string(e.date.dayOfWeek);
        else if (key == "owner")
            got = e.owner;
        else if (key == "group")
            got = e.group;
        else if (key == "version")
            got = std::to_string(e.version);
        else if (key == "links")
            got = std::to_string(e.links);
        else
            FAIL() << where << ": unknown field " << key;
        EXPECT_EQ(got, value) << where << " field " << key;
    }
}

// Runs one vector file; returns the number of lines checked.
int run_file(const std::string& name) {
    std::ifstream in(vector_path(name));
    EXPECT_TRUE(in.good()) << vector_path(name);
    ParseContext ctx;
    std::int32_t format = 0;
    std::string pending;
    bool have_line = false;
    int checked = 0;
    int number = 0;
    std::string row;
    while (std::getline(in, row)) {
        ++number;
        if (row.empty() || row[0] == '#')
            continue;
        const std::string where = name + ":" + std::to_string(number);
        const std::size_t sp = row.find(' ');
        const std::string key = row.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : row.substr(sp + 1);
        if (key == "clock") {
            std::istringstream(rest) >> ctx.clock.year >> ctx.clock.month;
        } else if (key == "system") {
            ctx.system_type = std::stoi(rest);
        } else if (key == "format") {
            format = std::stoi(rest);
        } else if (key == "line") {
            pending = rest;
            have_line = true;
        } else if (key == "expect" || key == "none") {
            EXPECT_TRUE(have_line) << where;
            have_line = false;
            std::int32_t f = format;
            if (f == 0)
                f = detect_format(pending, ctx.system_type);
            const auto entry = f == 0 ? std::nullopt : parse_line(pending, f, ctx);
            if (key == "none") {
                EXPECT_FALSE(entry.has_value()) << where << ": " << pending;
            } else {
                EXPECT_TRUE(entry.has_value()) << where << ": " << pending;
                if (entry)
                    check_entry(*entry, fields(rest), where);
            }
            ++checked;
        } else {
            ADD_FAILURE() << where << ": unknown record " << key;
        }
    }
    return checked;
}

TEST(Listing, Unix) {
    EXPECT_GT(run_file("listing_unix.vec"), 10);
}
TEST(Listing, MsDos) {
    EXPECT_GT(run_file("listing_msdos.vec"), 4);
}
TEST(Listing, Vms) {
    EXPECT_GT(run_file("listing_vms.vec"), 3);
}
TEST(Listing, Sterling) {
    EXPECT_GT(run_file("listing_sterling.vec"), 4);
}
TEST(Listing, NetWare) {
    EXPECT_GT(run_file("listing_netware.vec"), 2);
}
TEST(Listing, Mlsd) {
    EXPECT_GT(run_file("listing_mlsd.vec"), 5);
}
TEST(Listing, Internal) {
    EXPECT_GT(run_file("listing_internal.vec"), 2);
}

TEST(Listing, DetectionByFirstTokenAndSystem) {
    EXPECT_EQ(detect_format("drwxr-xr-x 2 a b 0 Mar 1 00:00 x", ftpSystemUNIX), ftpDirectoryUNIX);
    EXPECT_EQ(detect_format("drwxr-xr-x 2 a b 0 Mar 1 00:00 x", ftpSystemWINDOWS),
              ftpDirectoryUNIX);
    EXPECT_EQ(detect_format("03-15-24  02:05PM <DIR> x", ftpSystemWINDOWS), ftpDirectoryMSDOS);
    EXPECT_EQ(detect_format("03-15-24  02:05PM <DIR> x", ftpSystemOther), ftpDirectoryMSDOS);
    EXPECT_EQ(detect_format("FOO.DIR;1 3 15-MAR-2024", ftpSystemVMS), ftpDirectoryVMS);
    EXPECT_EQ(detect_format("d [RWCEAFMS] admin 512 Mar 15 09:30 S", ftpSystemNETWARE),
              ftpDirectoryNetWare);
    EXPECT_EQ(detect_format("-ARTE-----TCP A b c 1 Mar 1 00:00 x", ftpSystemOther),
              ftpDirectorySterling1);
    EXPECT_EQ(detect_format("-ARTE----- 1 b c 1 Mar 1 00:00 x", ftpSystemOther),
              ftpDirectorySterling2);
    EXPECT_EQ(detect_format("garbage line", ftpSystemUNIX), 0);
    EXPECT_EQ(detect_format("", ftpSystemUNIX), 0);
}

TEST(Listing, MonthsAndWeekdays) {
    EXPECT_EQ(month_number("Fevr"), 2);
    EXPECT_EQ(month_number("fevrier"), 0);
    EXPECT_EQ(month_number("D\xC9"
                           "C"),
              12);                          // Latin-1 capital E with acute folds to e
    EXPECT_EQ(month_number("ao\xDBt"), 8);  // u with circumflex
    EXPECT_EQ(day_of_week(2024, 3, 15), 5);
    EXPECT_EQ(day_of_week(2000, 1, 1), 6);
}

TEST(Listing, LongLinesAndOversizedFieldsStayBounded) {
    ParseContext ctx;
    ctx.system_type = ftpSystemUNIX;
    const std::string name(5000, 'n');
    const auto e = parse_line("-rw-r--r-- 1 " + std::string(300, 'o') + " g 1 Mar 1 00:00 " + name,
                              ftpDirectoryUNIX, ctx);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name.size(), kMaxEntryName);
    EXPECT_EQ(e->owner.size(), kMaxEntryOwner);
    DirectoryEntry facts;
    EXPECT_EQ(parse_facts("size=99999999999999999999999;type=file; x", facts), 0u);
    EXPECT_EQ(facts.size, UINT64_MAX);
}

}  // namespace
}  // namespace quill::ftpclient
