#include "ftpsrv/commands.h"

#include <array>

#include "ftpsrv/text.h"

namespace quill::ftpsrv {

namespace {

constexpr std::uint32_t F = kCmdFilePath;
constexpr std::uint32_t D = kCmdDirPath;
constexpr std::uint32_t DATA = kCmdData;
constexpr std::uint32_t LS = kCmdListing;
constexpr std::uint32_t PRE = kCmdBeforeLogin;
constexpr std::uint32_t PRET = kCmdPret;
constexpr std::uint32_t TLS = kCmdTls;
constexpr std::uint32_t ANY = kCmdAnyParams;
constexpr std::uint32_t SITE = kCmdSitePath;
constexpr std::uint32_t ALIAS = kCmdAlias;
using H = Handler;

// Commands that take "any" parameters without a path flag carry kCmdAnyParams;
// their parameter count is then only used to locate a path.
constexpr std::array<CommandEntry, 72> kCommands{{
    {"ABOR", "ABOR", 0, 3, 0, H::Abor},
    {"ACCT", "ACCT account-name", 1, 0, PRE, H::None},
    {"ALLO", "ALLO size [R max-size]", 0, 0, ANY, H::Allo},
    {"APPE", "APPE filename", 1, 1, F | DATA | PRET, H::Stor},
    {"AUTH", "AUTH {SSL|TLS}", 0, 5, PRE | ANY, H::Auth},
    {"AVBL", "AVBL", 0, 0, 0, H::None},
    {"CCC", "CCC", 0, 5, TLS, H::Ccc},
    {"CDUP", "CDUP", 0, 7, 0, H::Cdup},
    {"CLNT", "CLNT client version", 0, 9, PRE | ANY | ALIAS, H::Clnt},
    {"CSID", "CSID Name={name}; Version={n.n}", 0, 9, ANY, H::Csid},
    {"CWD", "CWD pathname", 1, 7, D, H::Cwd},
    {"DELE", "DELE filename", 1, 5, F, H::Dele},
    {"DSIZ", "DSIZ [pathname]", 1, 0, D, H::None},
    {"EPRT", "EPRT |protocol|ip-address|port-number|", 1, 9, 0, H::Eprt},
    {"EPSV", "EPSV", 0, 9, ANY, H::Epsv},
    {"ESTA", "ESTA", 0, 0, 0, H::None},
    {"ESTP", "ESTP |protocol|ip-address|port-number|", 1, 0, 0, H::None},
    {"FEAT", "FEAT", 0, 7, PRE, H::Feat},
    {"HASH", "HASH filename", 1, 7, F, H::None},
    {"HELP", "HELP [command]", 0, 9, PRE | ANY, H::Help},
    {"HOST", "HOST {hostname|ip-address}", 1, 7, PRE, H::Host},
    {"IDLE", "IDLE seconds", 0, 7, ANY, H::Idle},
    {"LANG", "LANG [language]", 0, 7, PRE | ANY, H::Lang},
    {"LIST", "LIST [pathname]", 1, 7, D | LS | DATA | PRET, H::List},
    {"LPRT", "LPRT long-host-port", 1, 0, ALIAS, H::None},
    {"LPSV", "LPSV", 0, 0, ALIAS, H::None},
    {"MDTM", "MDTM filename", 1, 7, F, H::Mdtm},
    {"MFCT", "MFCT time-value pathname", 2, 7, F, H::None},
    {"MFF", "MFF fact pathname", 2, 7, F, H::None},
    {"MFMT", "MFMT time-value pathname", 2, 7, F, H::Mfmt},
    {"MKD", "MKD pathname", 1, 5, D, H::Mkd},
    {"MLSD", "MLSD [pathname]", 1, 7, D | LS | DATA, H::List},
    {"MLST", "MLST filename", 1, 7, F, H::Mlst},
    {"MODE", "MODE transfer-mode", 1, 9, 0, H::Mode},
    {"NLST", "NLST [pathname]", 1, 7, D | LS | DATA | PRET, H::List},
    {"NOOP", "NOOP", 0, 9, ANY, H::Noop},
    {"OPEN", "OPEN hostname[:port-number]", 1, 0, 0, H::None},
    {"OPTS", "OPTS command [options ...]", 0, 9, PRE | ANY, H::Opts},
    {"PASS", "PASS password", 1, 5, PRE, H::Pass},
    {"PASV", "PASV", 0, 9, 0, H::Pasv},
    {"PBSZ", "PBSZ buffer-size", 1, 9, TLS, H::Pbsz},
    {"PORT", "PORT a1,a2,a3,a4,p1,p2", 1, 9, 0, H::Port},
    {"PRET", "PRET command [parameters ...]", 1, 9, F, H::Pret},
    {"PROT", "PROT level", 1, 9, TLS, H::Prot},
    {"PWD", "PWD", 0, 9, 0, H::Pwd},
    {"QUIT", "QUIT", 0, 7, PRE, H::Quit},
    {"RANG", "RANG start-point end-point", 2, 7, 0, H::None},
    {"REIN", "REIN", 0, 5, 0, H::Rein},
    {"REST", "REST byte-offset", 1, 7, 0, H::Rest},
    {"RETR", "RETR filename", 1, 1, F | DATA | PRET, H::Retr},
    {"RMD", "RMD pathname", 1, 5, D, H::Rmd},
    {"RMDA", "RMDA pathname", 1, 5, D, H::Rmd},
    {"RNFR", "RNFR old-filename", 1, 5, F, H::Rnfr},
    {"RNTO", "RNTO new-filename", 1, 5, F, H::Rnto},
    {"SITE", "SITE command [parameters ...]", 1, 5, F | SITE, H::Site},
    {"SIZE", "SIZE filename", 1, 7, F, H::Size},
    {"SMNT", "SMNT pathname", 1, 0, D, H::None},
    {"STAT", "STAT [filename]", 1, 7, F, H::Stat},
    {"STOR", "STOR filename", 1, 1, F | DATA | PRET, H::Stor},
    {"STOU", "STOU", 1, 1, F | DATA, H::Stor},
    {"STRU", "STRU file-structure", 1, 9, 0, H::Stru},
    {"SYST", "SYST", 0, 7, PRE, H::Syst},
    {"TYPE", "TYPE file-type [type-option]", 0, 9, ANY, H::Type},
    {"USER", "USER username", 1, 5, PRE, H::User},
    {"XCUP", "XCUP", 0, 7, ALIAS, H::Cdup},
    {"XCWD", "XCWD pathname", 1, 7, D | ALIAS, H::Cwd},
    {"XCRC", "XCRC filename", 1, 7, F, H::Xcrc},
    {"XDEL", "XDEL filename", 1, 5, F | ALIAS, H::Dele},
    {"XMD5", "XMD5 filename", 1, 7, F, H::Xcrc},
    {"XMKD", "XMKD pathname", 1, 5, D | ALIAS, H::Mkd},
    {"XPWD", "XPWD", 0, 9, ALIAS, H::Pwd},
    {"XRMD", "XRMD", 1, 5, D | ALIAS, H::Rmd},
}};

constexpr std::array<FeatureEntry, 30> kFeatures{{
    {"AUTH", "SSL", 0x7},
    {"AUTH", "TLS", 0x7},
    {"AVBL", "", 0},
    {"CLNT", "", 0x1000},
    {"CSID", "", 0x1},
    {"DSIZ", "", 0},
    {"EPRT", "", 0x1},
    {"EPSV", "", 0x1},
    {"ESTA", "", 0},
    {"ESTP", "", 0},
    {"HASH", "", 0},
    {"HOST", "", 0x3},
    {"IDLE", "", 0x1},
    {"LANG", "EN*", 0x3},
    {"LPRT", "", 0x1000},
    {"LPSV", "", 0x1000},
    {"MDTM", "", 0x1},
    {"MFCT", "", 0},
    {"MFF", "create;modify;", 0},
    {"MFMT", "", 0x1},
    {"MLST", "type*;size*;perm*;modify*;UNIX.mode;UNIX.owner;UNIX.group;Win32.ea;", 0x1},
    {"PRET", "", 0},
    {"RANG", "STREAM", 0},
    {"REST", "STREAM", 0x1},
    {"RMDA", "", 0x1},
    {"SIZE", "", 0x1},
    {"TVFS", "", 0x3},
    {"UTF8", "", 0x3},
    {"XCRC", "", 0x1},
    {"XMD5", "", 0x1},
}};

constexpr std::array<LanguageEntry, 2> kLanguages{{
    {"EN-US", kLocaleEnglishUs},
    {"EN", kLocaleEnglishUs},
}};

struct ReplyText {
    int code;
    std::string_view text;
};

constexpr std::array<ReplyText, 46> kReplyTexts{{
    {100, "The requested action is being initiated"},
    {120, "The service is currently unavailable"},
    {125, "Data connection already open; transfer starting"},
    {150, "File status okay; about to open data connection"},
    {200, "Command okay"},
    {202, "Command not implemented"},
    {211, "System status okay"},
    {212, "Directory status okay"},
    {213, "File status okay"},
    {214, "Help not implemented"},
    {215, "Unknown status"},
    {220, "Service ready"},
    {221, "Closing control connection"},
    {225, "Data connection open; no transfer in progress"},
    {226, "Closing data connection; requested action successful"},
    {227, "Entering passive mode"},
    {228, "Entering long passive mode"},
    {229, "Entering extended passive mode"},
    {230, "User logged in, proceed"},
    {231, "User logged out, service terminated"},
    {232, "Logout will complete when transfer done"},
    {250, "Requested action successful"},
    {257, "Path created"},
    {331, "User name okay, need password"},
    {332, "Need account named for login"},
    {350, "Requested file action pending further information"},
    {421, "Service not available, closing control connection"},
    {425, "Can't open data connection"},
    {426, "Connection closed; transfer aborted"},
    {430, "Invalid username or password"},
    {434, "Requested host unavailable"},
    {450, "Requested action failed"},
    {451, "Requested action aborted"},
    {452, "Insufficient storage on server"},
    {500, "Command not recognized"},
    {501, "Syntax error in command parameters"},
    {502, "Command not implemented"},
    {503, "Bad sequence of commands"},
    {504, "Command not implemented for that parameter"},
    {530, "Not logged in"},
    {532, "Need account for storing files"},
    {550, "Requested action failed"},
    {551, "Requested action aborted"},
    {552, "Storage allocation exceeded"},
    {553, "File name not allowed"},
    {0, ""},
}};

}  // namespace

std::span<const CommandEntry> command_table() {
    return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
    for (const auto& c : kCommands) {
        if (iequals(c.name, name)) {
            return &c;
        }
    }
    return nullptr;
}

std::span<const FeatureEntry> feature_table() {
    return kFeatures;
}

const FeatureEntry* find_feature(std::string_view name) {
    for (const auto& f : kFeatures) {
        if (iequals(f.name, name)) {
            return &f;
        }
    }
    return nullptr;
}

std::optional<int> find_type(std::string_view joined) {
    static constexpr std::array<std::string_view, 4> ascii{"A", "AC", "AN", "AT"};
    static constexpr std::array<std::string_view, 5> image{"I", "IC", "IN", "IT", "L8"};
    for (auto a : ascii) {
        if (a == joined) {
            return kTypeAscii;
        }
    }
    for (auto i : image) {
        if (i == joined) {
            return kTypeImage;
        }
    }
    return std::nullopt;
}

std::span<const LanguageEntry> language_table() {
    return kLanguages;
}

std::optional<int> find_language(std::string_view upper) {
    for (const auto& l : kLanguages) {
        if (l.name == upper) {
            return l.locale;
        }
    }
    return std::nullopt;
}

std::string_view default_reply_text(int code) {
    for (const auto& r : kReplyTexts) {
        if (r.code == code) {
            return r.text;
        }
    }
    return {};
}

}  // namespace quill::ftpsrv
