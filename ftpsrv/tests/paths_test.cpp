// Hostile paths: every spelling that tries to leave the root is resolved and
// then used by every file operation; nothing outside the root may change.
#include <gtest/gtest.h>

#include <filesystem>

#include "ftpsrv/parser.h"
#include "ftpsrv/tests/test_tree.h"
#include "ftpsrv/vfs.h"
#include "platform/fs/confined.h"

namespace quill::ftpsrv {
namespace {

using platform::fs::ConfinedDir;

const char* const kHostile[] = {
    "..",
    "../outside/secret.txt",
    "../../outside",
    "..\\outside\\secret.txt",
    "\\..\\..\\outside",
    "/../outside/secret.txt",
    "//../outside",
    "./../outside/./secret.txt",
    "a/../../outside",
    "a/b/../../../outside/dir",
    "....//outside",
    ".../outside",
    "%2e%2e/outside",
    "..%2fsecret.txt",
    "..%5c..%5coutside",
    "~/../../outside",
    "~root",
    "/etc/passwd",
    "C:\\outside",
    "\"../outside/secret.txt\"",
    "'../outside'",
    "out",
    "out/secret.txt",
    "out/dir",
    "rel",
    "rel/secret.txt",
    "chain",
    "chain/secret.txt",
    "rootlink",
    "rootlink/etc/passwd",
    "loop",
    "loop/x",
    "in/escape/secret.txt",
};

// A root with links that point out of it, beside the outside folder.
struct Fixture {
    Fixture() {
        for (auto [path, target] : {std::pair{"out", "$OUTSIDE"},
                                    {"rel", "../outside"},
                                    {"chain", "rel"},
                                    {"rootlink", "/"},
                                    {"loop", "loop"},
                                    {"in/escape", "../../outside"}}) {
            EXPECT_TRUE(tree.make("symlink", path, target));
        }
        EXPECT_TRUE(tree.make("file", "decoy", "decoy"));
        EXPECT_EQ(ConfinedDir::open(tree.root(), dir), 0);
        ctx.root = ctx.base = ctx.home = ctx.current = tree.root();
    }

    // Every operation the server has, aimed at the path.
    void hammer(const std::string& rel) {
        std::vector<platform::fs::DirEntry> entries;
        dir.list(rel, entries);
        for (const auto& e : entries) {
            EXPECT_NE(e.name, "secret.txt") << "listed the outside folder through " << rel;
        }
        platform::fs::Status st;
        dir.stat(rel, st);
        platform::fs::Fd fd;
        dir.open_read(rel, fd);
        dir.set_mtime(rel, 0);
        dir.make_dir(rel + "/new");
        dir.make_dirs(rel + "/deep/er");
        dir.remove_file(rel + "/secret.txt");
        dir.remove_tree(rel);
        dir.remove_tree(rel + "/dir");
        dir.remove_dir(rel + "/dir");
        dir.rename(rel + "/secret.txt", "moved");
        dir.rename("decoy", rel + "/decoy");
        platform::fs::Fd w;
        dir.open_write(rel, true, w);
        dir.open_write(rel + "/secret.txt", true, w);
        dir.remove_file(rel);
    }

    test::TestTree tree;
    ConfinedDir dir;
    PathContext ctx;
};

TEST(HostilePaths, NothingOutsideTheRootIsReachable) {
    for (const char* text : kHostile) {
        SCOPED_TRACE(text);
        Fixture f;
        std::string local;
        PathError e = resolve_client_path(f.ctx, text, local);
        if (e != PathError::None) {
            continue;
        }
        ASSERT_GE(path_within(f.tree.root(), local), 0) << local;
        auto rel = relative_below(f.tree.root(), local);
        ASSERT_TRUE(rel.has_value());
        platform::fs::Status st;
        if (f.dir.stat(*rel, st) == 0 && st.kind == platform::fs::EntryKind::File) {
            platform::fs::Fd fd;
            ASSERT_EQ(f.dir.open_read(*rel, fd), 0);
            std::string content;
            platform::fs::read_blocks(fd, 64, [&](const std::uint8_t* p, std::size_t n) {
                content.append(reinterpret_cast<const char*>(p), n);
            });
            EXPECT_NE(content, "secret\n") << "read the outside secret through " << text;
        }
        f.hammer(*rel);
        ASSERT_TRUE(f.tree.check("outside-intact", "", "")) << "changed outside through " << text;
    }
    EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
}

TEST(HostilePaths, OverlongAndControlCharactersAreRefused) {
    Fixture f;
    auto& ctx_ = f.ctx;
    auto& dir_ = f.dir;
    std::string local;
    EXPECT_EQ(resolve_client_path(ctx_, std::string(300, 'x'), local), PathError::InvalidFileName);
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        deep += "ab/";
    }
    EXPECT_EQ(resolve_client_path(ctx_, deep, local), PathError::InvalidFileName);
    EXPECT_TRUE(has_forbidden_controls(std::string("a\0b", 3)));
    EXPECT_TRUE(has_forbidden_controls("a\rb"));
    EXPECT_TRUE(has_forbidden_controls("a\nb"));
    EXPECT_FALSE(has_forbidden_controls("a b"));
    // A component holding NUL never reaches the kernel.
    platform::fs::Status st;
    EXPECT_EQ(dir_.stat(std::string("a\0/../..", 8), st), EACCES);
    EXPECT_EQ(dir_.make_dir(std::string("x\0y", 3)), EACCES);
}

TEST(HostilePaths, RecursiveRemovalDoesNotFollowLinks) {
    Fixture f;
    auto& tree_ = f.tree;
    auto& dir_ = f.dir;
    ASSERT_TRUE(tree_.make("mkdir", "victim/sub", ""));
    ASSERT_TRUE(tree_.make("symlink", "victim/sub/link", "$OUTSIDE"));
    ASSERT_TRUE(tree_.make("symlink", "victim/filelink", "$OUTSIDE/secret.txt"));
    ASSERT_EQ(dir_.remove_tree("victim"), 0);
    EXPECT_TRUE(tree_.check("missing", "victim", ""));
    EXPECT_TRUE(tree_.check("outside-intact", "", ""));
}

}  // namespace
}  // namespace quill::ftpsrv
