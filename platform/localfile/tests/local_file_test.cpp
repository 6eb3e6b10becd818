// Writes through the file's buffer: small pieces are gathered, large ones
// go straight to the file, and whatever the mix, the bytes land in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/localfile/local_file.h"

namespace quill::platform::localfile {
namespace {

std::string temp_path() {
    std::string pattern = ::testing::TempDir() + "local_file_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::string path(name.data());
    std::remove(path.c_str());
    return path;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LocalFile, PiecesOfAnySizeLandInOrder) {
    // Sizes below and above the point where a write skips the buffer, and
    // above the buffer itself, in the orders that make it flush.
    const std::vector<std::vector<std::size_t>> cases = {
        {1, 2, 3},
        {100, 70000, 100},
        {16383, 16384, 16385},
        {5000, 65483, 65483, 7, 65536},
        {200000, 200000, 10},
        {300000, 1, 300000},
        {1000, 1000, 262144, 1000},
    };
    for (const auto& sizes : cases) {
        std::string want;
        for (const std::size_t n : sizes) {
            for (std::size_t i = 0; i < n; ++i) {
                want.push_back(static_cast<char>((want.size() * 131 + 7) & 0xFF));
            }
        }
        SCOPED_TRACE(want.size());
        const std::string path = temp_path();
        File f;
        ASSERT_EQ(f.open(path, OpenMode::CreateNew), 0);
        std::size_t at = 0;
        for (const std::size_t n : sizes) {
            ASSERT_EQ(f.write(want.data() + at, n), 0);
            at += n;
        }
        ASSERT_EQ(f.close(), 0);
        EXPECT_TRUE(contents(path) == want);
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace quill::platform::localfile
