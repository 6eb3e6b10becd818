// Passwords and hostile archives.
#include <gmock/gmock.h>
#include <zip.h>

#include "packrill/engine/engine.h"
#include "packrill/tests/fixture.h"

namespace quill::packrill::testing {
namespace {

using ::testing::ElementsAre;

struct Entry {
    std::string name;
    std::string content;
    bool symlink = false;
    bool stored = false;
};

// Writes an archive with libzip directly, so that names no honest zip tool
// would store can be tried.
void make_archive(const fs::path& file, const std::vector<Entry>& entries,
                  const char* password = nullptr) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << e.name;
        if (e.symlink) {
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             (0120777u) << 16);
        }
        if (e.stored) {
            zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        }
        if (password) {
            zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_TRAD_PKWARE, password);
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

class Safety : public PackrillTest {};

TEST_F(Safety, EntriesThatWouldLandOutsideAreRefused) {
    const fs::path archive = path("slip.zip");
    make_archive(archive, {{"../evil1.txt", "x"},
                           {"/tmp/packrill-abs-evil.txt", "x"},
                           {"a/../../evil2.txt", "x"},
                           {"..\\evil3.txt", "x"},
                           {"C:/evil4.txt", "x"},
                           {"sub\\..\\..\\evil5.txt", "x"},
                           {"link", "/etc/passwd", true},
                           {"ok.txt", "fine"}});
    // Every refusal is told, at the quietest message level too.
    for (std::int32_t level : {std::int32_t{zipMsgMaximum}, std::int32_t{zipMsgMinimum}, 7}) {
        fs::remove_all(path("dest"));
        tUnzipInfo u;
        u.FileName = archive.string();
        u.ExtractToPath = path("dest/inner").string();
        u.OverwriteAll = true;
        u.MessageLevel = level;
        auto r = unzip(u);
        EXPECT_EQ(r->code, zipUErrWarning) << level;
        EXPECT_THAT(r->of("UnzippedFile"), ElementsAre("ok.txt"));
        int skipped = 0;
        for (const auto& m : r->of("UnzipMessage")) {
            skipped += m.rfind("skipping:", 0) == 0;
        }
        EXPECT_EQ(skipped, 7) << level;
        std::vector<std::string> everything;
        for (auto& e : fs::recursive_directory_iterator(root_)) {
            everything.push_back(fs::relative(e.path(), root_).generic_string());
        }
        std::sort(everything.begin(), everything.end());
        EXPECT_THAT(everything, ElementsAre("dest", "dest/inner", "dest/inner/ok.txt", "slip.zip"));
        EXPECT_FALSE(fs::exists("/tmp/packrill-abs-evil.txt"));
    }
}

TEST_F(Safety, EmptyAndDotStepsInNamesAreDropped) {
    make_archive(
        path("dots.zip"),
        {{"./dot.txt", "1"}, {"a//b.txt", "2"}, {"a/./c.txt", "3"}, {"./", ""}, {"d/./", ""}});
    tUnzipInfo u;
    u.FileName = path("dots.zip").string();
    u.ExtractToPath = path("dots").string();
    auto r = unzip(u);
    EXPECT_EQ(r->code, zipUErrNone);
    EXPECT_EQ(read("dots/dot.txt"), "1");
    EXPECT_EQ(read("dots/a/b.txt"), "2");
    EXPECT_EQ(read("dots/a/c.txt"), "3");
    EXPECT_TRUE(fs::is_directory(path("dots/d")));
}

TEST_F(Safety, LinksAlreadyOnDiskAreNeverFollowed) {
    write("outside.txt", "precious");
    fs::create_directories(path("outdir"));
    fs::create_directories(path("dest"));
    fs::create_symlink(path("outside.txt"), path("dest/victim"));
    fs::create_symlink(path("outdir"), path("dest/d"));
    make_archive(path("l.zip"), {{"victim", "overwritten"}, {"d/x.txt", "planted"}});
    tUnzipInfo u;
    u.FileName = path("l.zip").string();
    u.ExtractToPath = path("dest").string();
    u.OverwriteAll = true;
    auto r = unzip(u);
    EXPECT_EQ(read("outside.txt"), "precious");
    EXPECT_FALSE(fs::exists(path("outdir/x.txt")));
    EXPECT_NE(r->code, zipUErrNone);
}

// The password dialogue remembers the entry names it last asked for across
// jobs of a thread, so every archive here gets entry names of its own.
class Passwords : public PackrillTest {
  protected:
    std::shared_ptr<Recorder> extract(std::vector<std::string> answers, std::string given = "",
                                      bool apply = false, const char* out = "p") {
        const std::string archive = std::string(out) + ".zip";
        make_archive(path(archive),
                     {{std::string(out) + "/one.txt", "first file"},
                      {std::string(out) + "/two.txt", "second file"}},
                     "right");
        tUnzipInfo u;
        u.FileName = path(archive).string();
        u.Attributes = zipDisregardFolderNames;
        u.ExtractToPath = path(out).string();
        u.Password = given;
        u.OverwriteAll = true;
        auto r = std::make_shared<Recorder>();
        r->passwords = std::move(answers);
        r->apply_to_all = apply;
        EXPECT_TRUE(zipper_.UnzipFiles(u, r));
        run_until_done(*r);
        return r;
    }
};

TEST_F(Passwords, AskedThroughTheCallback) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        bool apply;
        std::vector<std::string> requests;
        int code;
        bool files;
    };
    const Case cases[] = {
        {"right at once, for each entry",
         {"right", "right"},
         false,
         {"one.txt first", "two.txt first"},
         zipUErrNone,
         true},
        {"applied to all", {"right"}, true, {"one.txt first"}, zipUErrNone, true},
        {"wrong then right",
         {"wrong", "right", "right"},
         false,
         {"one.txt first", "one.txt invalid", "two.txt first"},
         zipUErrNone,
         true},
        // Cancel stops every later question of the job.
        {"cancelled", {}, false, {"one.txt first"}, zipUErrBadPassword, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = "p" + std::to_string(n++);
        auto r = extract(c.answers, "", c.apply, out.c_str());
        std::vector<std::string> expected;
        for (const auto& q : c.requests) {
            expected.push_back(out + "\\" + q);
        }
        EXPECT_EQ(r->of("PasswordRequest"), expected) << c.what;
        EXPECT_EQ(r->code, c.code) << c.what;
        EXPECT_EQ(fs::exists(path(out + "/one.txt")), c.files) << c.what;
        if (c.files) {
            EXPECT_EQ(read(out + "/two.txt"), "second file");
        }
    }
    // A given password is used without asking.
    auto g = extract({}, "right", false, "given");
    EXPECT_TRUE(g->of("PasswordRequest").empty());
    EXPECT_EQ(g->code, zipUErrNone);
}

TEST_F(Passwords, LongPasswordsAreUsedWhole) {
    std::string longer;
    for (int i = 0; longer.size() < 300; ++i) {
        longer += std::to_string(i) + "-";
    }
    tZipInfo z;
    write("long/secret.txt", "kept behind a long password");
    z.FileSpecs = {"secret.txt"};
    z.BasePath = path("long").string();
    z.FileName = path("long.zip").string();
    z.Password = longer;
    ASSERT_EQ(zip(z)->code, zipErrNone);
    struct Case {
        std::string password;
        int code;
    };
    const Case cases[] = {{longer, zipUErrNone}, {longer.substr(0, 254), zipUErrBadPassword}};
    int n = 0;
    for (const auto& c : cases) {
        tUnzipInfo u;
        u.FileName = z.FileName;
        u.ExtractToPath = path("long-out" + std::to_string(n++)).string();
        u.Password = c.password;
        EXPECT_EQ(unzip(u)->code, c.code) << c.password.size();
    }
    EXPECT_EQ(read("long-out0/secret.txt"), "kept behind a long password");
}

TEST_F(Passwords, ASecondJobOnTheSameArchiveAsksAgain) {
    // The first job ends with a wrong answer and a cancel for the first entry.
    auto first = extract({"wrong"}, "", false, "again");
    EXPECT_EQ(first->of("PasswordRequest"),
              (std::vector<std::string>{"again\\one.txt first", "again\\one.txt invalid"}));
    EXPECT_EQ(first->code, zipUErrBadPassword);
    auto second = extract({"right", "right"}, "", false, "again");
    EXPECT_EQ(second->of("PasswordRequest"),
              (std::vector<std::string>{"again\\one.txt first", "again\\two.txt first"}));
    EXPECT_EQ(second->code, zipUErrNone);
    EXPECT_EQ(read("again/one.txt"), "first file");
}

TEST_F(Passwords, AWrongPasswordThatPassesTheQuickCheckIsStillAWrongPassword) {
    // The traditional scheme checks one byte: about one wrong password in
    // 256 passes it. Find such a password for the first entry.
    make_archive(path("fooled.zip"), {{"fooled/one.txt", "first file"}}, "right");
    int err = 0;
    zip_t* z = zip_open(path("fooled.zip").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    std::string fooled;
    for (int i = 0; i < 20000 && fooled.empty(); ++i) {
        const std::string candidate = "guess" + std::to_string(i);
        if (zip_file_t* f = zip_fopen_index_encrypted(z, 0, 0, candidate.c_str())) {
            zip_fclose(f);
            fooled = candidate;
        }
        zip_error_clear(z);
    }
    zip_discard(z);
    ASSERT_FALSE(fooled.empty());

    tUnzipInfo u;
    u.FileName = path("fooled.zip").string();
    u.ExtractToPath = path("fooled").string();
    u.Password = fooled;
    auto r = std::make_shared<Recorder>();
    ASSERT_TRUE(zipper_.UnzipFiles(u, r));
    run_until_done(*r);
    // The given password fails, so the caller is asked, told it was wrong.
    ASSERT_FALSE(r->of("PasswordRequest").empty());
    EXPECT_EQ(r->of("PasswordRequest").front(), "fooled\\one.txt invalid");
    EXPECT_EQ(r->code, zipUErrBadPassword);
    EXPECT_FALSE(fs::exists(path("fooled/fooled/one.txt")));
    EXPECT_TRUE(fs::is_empty(path("fooled")) || fs::is_empty(path("fooled/fooled")));
    for (const auto& m : r->of("UnzipMessage")) {
        EXPECT_EQ(m.find("CRC"), std::string::npos) << m;
    }
}

// Wrong passwords that pass the one-byte check fail later in many ways
// (inflate errors, a wrong length, a wrong checksum): every one of them must
// end as a password error with nothing left on disk.
TEST_F(Passwords, EveryWrongPasswordThatPassesTheQuickCheckIsAWrongPassword) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "row " + std::to_string(i * 37 % 101) + " of something compressible\n";
    }
    make_archive(path("many.zip"),
                 {{"deflated.txt", text}, {"stored.txt", text.substr(0, 3000), false, true}},
                 "right");
    int err = 0;
    zip_t* z = zip_open(path("many.zip").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    for (zip_uint64_t entry = 0; entry < 2; ++entry) {
        const std::string name = zip_get_name(z, entry, 0);
        int tried = 0;
        for (int i = 0; i < 40000 && tried < 12; ++i) {
            const std::string guess = "g" + std::to_string(i);
            zip_file_t* f = zip_fopen_index_encrypted(z, entry, 0, guess.c_str());
            zip_error_clear(z);
            if (f == nullptr) {
                continue;
            }
            zip_fclose(f);
            ++tried;
            fs::remove_all(path("many-out"));
            fs::create_directories(path("many-out"));
            engine::UnzipOptions o;
            o.archive = path("many.zip").string();
            o.destination = path("many-out").string();
            o.overwrite_all = true;
            engine::UnzipCallbacks cb;
            std::vector<std::string> said;
            cb.print = [&](std::string_view t) { said.emplace_back(t); };
            cb.password = [&](std::string& out, std::string_view, std::string_view) {
                out = guess;
                return 0;
            };
            engine::UnzipTotals totals;
            EXPECT_EQ(engine::unzip_archive({name}, {}, o, cb, totals), zipUErrBadPassword)
                << name << " with " << guess;
            EXPECT_TRUE(fs::is_empty(path("many-out"))) << name << " with " << guess;
            for (const auto& m : said) {
                EXPECT_EQ(m.rfind("error", 0), std::string::npos) << guess << ": " << m;
            }
        }
        EXPECT_EQ(tried, 12) << name;
    }
    zip_discard(z);
}

}  // namespace
}  // namespace quill::packrill::testing
