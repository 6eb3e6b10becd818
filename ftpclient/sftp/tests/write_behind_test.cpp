// Downloads written on the writer thread: every byte in order, a bounded
// queue, and a failing disk reported instead of taken for success.
#include "ftpclient/sftp/write_behind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quill::sftp {
namespace {

namespace lf = platform::localfile;

TEST(WriteBehind, WritesEveryBlockInOrder) {
    struct Case {
        const char* what;
        std::size_t limit;
        std::size_t blocks;
        std::size_t block_size;
    };
    const Case cases[] = {
        {"queue smaller than one block", 1000, 200, 4099},
        {"large blocks, a queue of four", 4 * 261120, 16, 261120},
        {"tiny blocks", 64 * 1024, 2000, 7},
    };
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("write-behind-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> expected;
        {
            lf::File file;
            ASSERT_EQ(file.open(path.string(), lf::OpenMode::Truncate), 0);
            WriteBehind writer(file, c.limit);
            std::vector<std::uint8_t> block(c.block_size);
            for (std::size_t i = 0; i < c.blocks; ++i) {
                for (std::size_t j = 0; j < block.size(); ++j) {
                    block[j] = static_cast<std::uint8_t>(i * 31 + j);
                }
                ASSERT_TRUE(writer.push(block));
                expected.insert(expected.end(), block.begin(), block.end());
            }
            EXPECT_EQ(writer.finish(), 0);
            EXPECT_FALSE(writer.push(block)) << "nothing is taken after the end";
            EXPECT_EQ(file.close(), 0);
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
    std::filesystem::remove(path);
}

TEST(WriteBehind, AFullDiskFailsThePushesAndTheFinish) {
    lf::File file;
    ASSERT_EQ(file.open("/dev/full", lf::OpenMode::Truncate), 0);
    WriteBehind writer(file, 1 << 20);
    const std::vector<std::uint8_t> block(256 * 1024, 0x5a);
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) {
        refused = !writer.push(block);
    }
    EXPECT_TRUE(refused) << "pushes go on failing once a write has failed";
    EXPECT_EQ(writer.finish(), ENOSPC);
    EXPECT_EQ(writer.finish(), ENOSPC);
    (void)file.close();
}

}  // namespace
}  // namespace quill::sftp
