// The static tables of the FTP server: commands, features, representation
// types, languages and the default reply texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quill::ftpsrv {

// Command flags.
inline constexpr std::uint32_t kCmdFilePath = 0x0001;
inline constexpr std::uint32_t kCmdDirPath = 0x0002;
inline constexpr std::uint32_t kCmdData = 0x0004;
inline constexpr std::uint32_t kCmdListing = 0x0008;
inline constexpr std::uint32_t kCmdBeforeLogin = 0x0010;
inline constexpr std::uint32_t kCmdPret = 0x0020;
inline constexpr std::uint32_t kCmdTls = 0x0040;
inline constexpr std::uint32_t kCmdAnyParams = 0x0080;
inline constexpr std::uint32_t kCmdSitePath = 0x0100;
inline constexpr std::uint32_t kCmdAlias = 0x2000;

// Which routine executes a command. Aliases name the routine they share.
enum class Handler : std::uint8_t {
    None,  // in the table, not implemented: 502
    Abor,
    Allo,
    Auth,
    Ccc,
    Cdup,
    Clnt,
    Csid,
    Cwd,
    Dele,
    Eprt,
    Epsv,
    Feat,
    Help,
    Host,
    Idle,
    Lang,
    List,
    Mdtm,
    Mfmt,
    Mkd,
    Mlst,
    Mode,
    Noop,
    Opts,
    Pass,
    Pasv,
    Pbsz,
    Port,
    Pret,
    Prot,
    Pwd,
    Quit,
    Rein,
    Rest,
    Retr,
    Rmd,
    Rnfr,
    Rnto,
    Site,
    Size,
    Stat,
    Stor,
    Stru,
    Syst,
    Type,
    User,
    Xcrc,
    Count,
};

struct CommandEntry {
    std::string_view name;
    std::string_view syntax;
    int parameters;
    int log_level;  // 0: written only at log level 10
    std::uint32_t flags;
    Handler handler;

    bool any_parameters() const {
        return (flags & (kCmdFilePath | kCmdDirPath | kCmdAnyParams)) != 0;
    }
    bool has_path() const { return (flags & (kCmdFilePath | kCmdDirPath)) != 0; }
};

std::span<const CommandEntry> command_table();
// Case-insensitive lookup.
const CommandEntry* find_command(std::string_view name);

// Feature flags.
inline constexpr std::uint32_t kFeatAdvertised = 0x1;
inline constexpr std::uint32_t kFeatBeforeLogin = 0x2;
inline constexpr std::uint32_t kFeatSecureOnly = 0x4;
inline constexpr std::uint32_t kFeatNever = 0x1000;

struct FeatureEntry {
    std::string_view name;
    std::string_view option;  // empty when none
    std::uint32_t flags;
};

std::span<const FeatureEntry> feature_table();
const FeatureEntry* find_feature(std::string_view name);

// Transfer types.
inline constexpr int kTypeAscii = 1;
inline constexpr int kTypeImage = 3;
// TYPE's joined, upper-cased argument to a transfer type.
std::optional<int> find_type(std::string_view joined);

inline constexpr int kLocaleEnglishUs = 1033;
struct LanguageEntry {
    std::string_view name;
    int locale;
};
std::span<const LanguageEntry> language_table();
std::optional<int> find_language(std::string_view upper);

// The default text for a reply code, or empty when the table has none.
std::string_view default_reply_text(int code);

}  // namespace quill::ftpsrv
