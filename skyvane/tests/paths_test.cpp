#include "skyvane/core/paths.h"

#include <gtest/gtest.h>

#include "skyvane/core/live_update.h"

namespace quill::skyvane {
namespace {

TEST(SkyvanePaths, ExpandPath) {
    const std::string app = "/home/u/.local/share";
    const std::pair<const char*, std::string> cases[] = {
        {"%APPDATA%\\Vantor", app + "\\Vantor"},
        {"%AppData%\\Vantor", app + "\\Vantor"},
        {"%userappdata%/x", app + "/x"},
        {"%APPDATA%%APPDATA%", app + app},
        {"a%TEMP%b%APPDATA%", "a%TEMP%b%APPDATA%"},  // another token stops it
        {"%APPDATA%\\%TEMP%\\%APPDATA%", app + "\\%TEMP%\\%APPDATA%"},
        {"%%APPDATA%", "%%APPDATA%"},
        {"100%", "100%"},
        {"/plain/path", "/plain/path"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(Expand_Path(in, app), want) << in;
    }
    // A folder whose own name holds a token is put in once, not expanded forever.
    EXPECT_EQ(Expand_Path("%APPDATA%/x", "/d/%APPDATA%"), "/d/%APPDATA%/x");
}

TEST(SkyvanePaths, AddSeparatorAndParent) {
    const std::pair<const char*, const char*> sep[] = {
        {"C:\\Vantor", "C:\\Vantor\\"},
        {"/srv/vantor", "/srv/vantor/"},
        {"/srv/vantor/", "/srv/vantor/"},
        {"  /srv  ", "/srv/"},
        {"", ""},
        {"   ", ""},
        {"a\\b/c", "a\\b/c/"},
    };
    for (const auto& [in, want] : sep) {
        EXPECT_EQ(Add_Separator(in), want) << in;
    }
    EXPECT_EQ(parent_base("/opt/quill/bin/"), "/opt/quill/");
    EXPECT_EQ(parent_base("C:\\Program Files\\Skyvane\\"), "C:\\Program Files\\");
    EXPECT_EQ(parent_base("/"), "/");
    EXPECT_EQ(native_path("C:\\a/b\\c"), "C:/a/b/c");
}

TEST(SkyvanePaths, FirstValueOfThePathFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/vantor\r\n", "/srv/vantor"},
        {"/srv/vantor", "/srv/vantor"},
        {"  /srv/vantor  \n/other\n", "/srv/vantor"},
        {"\"/srv/with, comma\",2\r\n", "/srv/with, comma"},
        {"/srv/a,/srv/b\n", "/srv/a"},
        {"\"/srv/unclosed\n", "/srv/unclosed"},
        {"\"\"\r\n", ""},
        {"\r\n", ""},
        {"C:\\Vantor\\\r\n", "C:\\Vantor\\"},
    };
    for (const auto& [in, want] : cases) {
        const auto v = first_value(in);
        ASSERT_TRUE(v.has_value()) << in;
        EXPECT_EQ(*v, want) << in;
    }
    EXPECT_FALSE(first_value("").has_value());
}

TEST(SkyvanePaths, ErrorMessageLayout) {
    UpdateResult r;
    r.error_number = 53;
    r.step = 160;
    r.description = "File not found";
    r.path = "/srv/Vantor";
    EXPECT_EQ(error_text(r), "Error 53 Found\nProcess 160\nFile not found\n/srv/Vantor");
    EXPECT_EQ(error_title().rfind("Upgrade Program (", 0), 0u);
    EXPECT_EQ(error_title().back(), ')');
}

}  // namespace
}  // namespace quill::skyvane
