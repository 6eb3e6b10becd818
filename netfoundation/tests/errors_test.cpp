#include "netfoundation/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quill::net {
namespace {

struct Row {
    std::uint32_t code;
    std::string name;
    std::string text;
    int line;
};

std::vector<Row> load_error_vectors() {
    const char* root = std::getenv("SUITE_SOURCE_DIR");
    const std::string path =
        std::string(root ? root : ".") + "/netfoundation/tests/vectors/error_codes.vec";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::vector<Row> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) {
            ADD_FAILURE() << "malformed line " << number << ": " << line;
            continue;
        }
        rows.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, tab1))),
                        line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1), number});
    }
    return rows;
}

TEST(ErrorTable, EveryCodeHasItsNameAndText) {
    const std::vector<Row> rows = load_error_vectors();
    // The published table: "No error", 131 codes with texts, 128 without.
    ASSERT_EQ(rows.size(), 260u);
    std::set<std::uint32_t> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE("vector line " + std::to_string(row.line));
        EXPECT_TRUE(seen.insert(row.code).second) << "duplicate code " << row.code;
        // Plain and HRESULT forms find the same entry.
        EXPECT_EQ(error_text(row.code), row.text);
        EXPECT_EQ(error_text(to_hresult(row.code)), row.text);
        char buffer[kErrorTextScratch];
        EXPECT_EQ(error_text(buffer, row.code, sizeof buffer), row.text.size());
        if (row.name == "-") {
            EXPECT_EQ(error_name(row.code), nullptr);
        } else {
            ASSERT_NE(error_name(row.code), nullptr) << row.name;
            EXPECT_EQ(std::string(error_name(row.code)), row.name);
        }
    }
}

TEST(ErrorTable, CodesOutsideTheTableHaveNoText) {
    for (std::uint32_t code : {9999u, 10025u, 10034u, 12001u, 12403u, 65535u}) {
        EXPECT_EQ(error_text(code), "") << code;
        EXPECT_EQ(error_text(nullptr, code, 0), 0u);
        EXPECT_EQ(error_name(code), nullptr);
    }
    // Another facility never matches, even with a known low word.
    EXPECT_EQ(error_text(0x800A2711u), "");
    EXPECT_EQ(error_text(0x00042711u), "");
}

TEST(Errors, HresultForms) {
    struct Case {
        std::uint32_t in;
        std::uint32_t hresult;
        std::uint32_t automation;
    };
    const Case cases[] = {
        {0, 0, 0},
        {10001, 0x80042711u, 0x800A2711u},
        {10060, 0x8004274Cu, 0x800A274Cu},
        {12402, 0x80043072u, 0x800A3072u},
        {0x8004274Cu, 0x8004274Cu, 0x800A274Cu},
        {0xFFFF, 0x8004FFFFu, 0x800AFFFFu},
        {0x10000, 0x10000, 0x10000},              // not a code: stays as it is
        {0x80070005u, 0x80070005u, 0x80070005u},  // other facility passes through
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_hresult(c.in), c.hresult) << c.in;
        EXPECT_EQ(automation_error(c.in), c.automation) << c.in;
    }
    EXPECT_EQ(error_code(0x8004274Cu), 10060u);
    EXPECT_EQ(error_code(10060), 10060u);
}

TEST(Errors, LastErrorIsStoredInHresultForm) {
    EXPECT_EQ(set_last_error(qnErrorOperationTimeout), 0x8004274Cu);
    EXPECT_EQ(last_error(), 0x8004274Cu);
    EXPECT_EQ(error_code(last_error()), 10060u);
    EXPECT_EQ(process_last_error(), 0x8004274Cu);
    set_last_error(0);
    EXPECT_EQ(last_error(), 0u);
}

TEST(Errors, LastErrorIsPerThread) {
    set_last_error(qnErrorInvalidHandle);
    std::uint32_t other = 1;
    std::thread t([&] {
        other = last_error();  // a new thread starts clean
        set_last_error(qnErrorNotHandleOwner);
    });
    t.join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(last_error(), to_hresult(qnErrorInvalidHandle));
    // The process-wide copy follows the most recent setter of any thread.
    EXPECT_EQ(process_last_error(), to_hresult(qnErrorNotHandleOwner));
}

TEST(Errors, TextOfZeroIsTheCallersLastError) {
    set_last_error(0);
    EXPECT_EQ(error_text(0u), "");
    set_last_error(qnErrorNotHandleOwner);
    EXPECT_EQ(error_text(0u), "Handle not owned by the current thread");
    set_last_error(0);
}

TEST(Errors, TextIntoSmallBuffers) {
    const std::string full = "Handle not owned by the current thread";
    char small[7];
    EXPECT_EQ(error_text(small, 10001, sizeof small), full.size());
    EXPECT_EQ(std::string(small), full.substr(0, 6));
    EXPECT_EQ(error_text(nullptr, 10001, 0), full.size());
    char one[1] = {'x'};
    EXPECT_EQ(error_text(one, 10001, 1), full.size());
    EXPECT_EQ(one[0], '\0');
}

TEST(Errors, ControlFallbackText) {
    EXPECT_EQ(describe_error(10038), "Invalid handle passed to function");
    EXPECT_EQ(describe_error(12400), "Undefined control error (0x80043070)");
    EXPECT_EQ(describe_error(0x80070005u), "Undefined control error (0x80070005)");
}

TEST(Errors, PreserveLastErrorRestoresOnScopeExit) {
    set_last_error(qnErrorOperationTimeout);
    {
        PreserveLastError keep;
        set_last_error(qnErrorInvalidHandle);
    }
    EXPECT_EQ(last_error(), to_hresult(qnErrorOperationTimeout));
    set_last_error(0);
}

}  // namespace
}  // namespace quill::net
