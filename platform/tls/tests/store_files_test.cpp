#include "platform/tls/store_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace quill::platform::tls;

namespace {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tlsfiles-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

TEST(PlatformTlsFiles, PrivateFileIsOwnerOnlyAndKeepsFirstWriter) {
    TempDir tmp;
    std::string path = tmp.path() + "/a/b/key.pem";
    ASSERT_EQ(write_private_file(path, {'x', 'y'}, true), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((tmp.path() + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(write_private_file(path, {'z'}, true), EEXIST);
    std::vector<std::uint8_t> back;
    ASSERT_EQ(read_file(path, back), 0);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{'x', 'y'}));

    ASSERT_EQ(write_private_file(path, {'z'}, false), 0);
    ASSERT_EQ(read_file(path, back), 0);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{'z'}));
    // No temporary files are left behind.
    EXPECT_EQ(list_files(tmp.path() + "/a/b"), (std::vector<std::string>{"key.pem"}));
}

TEST(PlatformTlsFiles, ReadRefusesDirectoriesAndOversizedFiles) {
    TempDir tmp;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(read_file(tmp.path(), out), EISDIR);
    EXPECT_EQ(read_file(tmp.path() + "/missing", out), ENOENT);
    std::ofstream(tmp.path() + "/big") << std::string(100, 'a');
    EXPECT_EQ(read_file(tmp.path() + "/big", out, 99), EFBIG);
    EXPECT_EQ(read_file(tmp.path() + "/big", out, 100), 0);
}

TEST(PlatformTlsFiles, ListingIsSortedAndSkipsHiddenAndFolders) {
    TempDir tmp;
    std::ofstream(tmp.path() + "/b.pem") << "b";
    std::ofstream(tmp.path() + "/a.p12") << "a";
    std::ofstream(tmp.path() + "/.hidden") << "h";
    fs::create_directory(tmp.path() + "/sub");
    EXPECT_EQ(list_files(tmp.path()), (std::vector<std::string>{"a.p12", "b.pem"}));
    EXPECT_TRUE(list_files(tmp.path() + "/none").empty());
}

TEST(PlatformTlsFiles, ConfigDirFollowsXdgOnlyWhenAbsolute) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string keep = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(user_config_dir(), "/srv/cfg");
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_NE(user_config_dir(), "relative/cfg");
    EXPECT_EQ(user_config_dir().front(), '/');
    if (saved != nullptr) {
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}
