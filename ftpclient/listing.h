// Directory listing parsers: the seven server formats (UNIX, MS-DOS, VMS,
// the two mailbox styles, NetWare, MLSD facts) plus the internal format of
// secure shell entries, format detection and year inference.
//
// Pure functions over one line of text; the session's listing state
// (detected format, partial lines) lives in ClientSession.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "netfoundation/errors.h"
#include "netfoundation/secure/security_types.h"

namespace quill::ftpclient {

inline constexpr std::int32_t ftpDirectoryAuto = 0;
inline constexpr std::int32_t ftpDirectoryUNIX = 1;
inline constexpr std::int32_t ftpDirectoryMSDOS = 2;
inline constexpr std::int32_t ftpDirectoryVMS = 3;
inline constexpr std::int32_t ftpDirectorySterling1 = 4;
inline constexpr std::int32_t ftpDirectorySterling2 = 5;
inline constexpr std::int32_t ftpDirectoryNetWare = 6;
inline constexpr std::int32_t ftpDirectoryMLSD = 7;
inline constexpr std::int32_t kDirectoryInternal = 255;

inline constexpr std::uint32_t ftpPermOwnerRead = 256;
inline constexpr std::uint32_t ftpPermOwnerWrite = 128;
inline constexpr std::uint32_t ftpPermOwnerExecute = 64;
inline constexpr std::uint32_t ftpPermGroupRead = 32;
inline constexpr std::uint32_t ftpPermGroupWrite = 16;
inline constexpr std::uint32_t ftpPermGroupExecute = 8;
inline constexpr std::uint32_t ftpPermWorldRead = 4;
inline constexpr std::uint32_t ftpPermWorldWrite = 2;
inline constexpr std::uint32_t ftpPermWorldExecute = 1;
inline constexpr std::uint32_t ftpPermSymbolicLink = 4096;

inline constexpr std::uint32_t ftpSterlingStatusTcp = 0x4000000;
inline constexpr std::uint32_t ftpSterlingStatusFtp = 0x8000000;
inline constexpr std::uint32_t ftpSterlingStatusBsc = 0x10000000;
inline constexpr std::uint32_t ftpSterlingStatusAsc = 0x20000000;
inline constexpr std::uint32_t ftpSterlingStatusFts = 0x40000000;
inline constexpr std::uint32_t ftpSterlingStatusOther = 0x80000000;

inline constexpr std::size_t kMaxEntryName = 511;
inline constexpr std::size_t kMaxEntryOwner = 63;

struct DirectoryEntry {
    std::string name;
    std::string link_target;
    std::string owner;
    std::string group;
    bool directory = false;
    bool link = false;
    std::uint64_t size = 0;
    std::uint32_t links = 0;
    std::uint32_t version = 0;
    std::uint32_t permissions = 0;
    net::CalendarTime date;
};

// The local date the year inference and the two-digit rules compare with.
struct ListingClock {
    int year = 1970;
    int month = 1;
};
ListingClock local_listing_clock();

// Month number 1 to 12 of a token after folding, or 0.
int month_number(std::string_view token);

// Day of the week (0 = Sunday) of a Gregorian date.
int day_of_week(int year, int month, int day);

struct ParseContext {
    std::int32_t system_type = 0;  // ftpSystem*
    ListingClock clock;
};

// Detects the format of a line from its first token and the system type;
// 0 when undecided.
std::int32_t detect_format(std::string_view line, std::int32_t system_type);

// Parses one listing line in a known format (1 to 7, 255). nullopt when the
// line is not an entry of that format.
std::optional<DirectoryEntry> parse_line(std::string_view line, std::int32_t format,
                                         const ParseContext& context);

// The facts parser (MLSD lines, MLST and STAT replies). Errors:
// qnErrorUnexpectedServerResponse when there is no fact or no name.
net::ErrorCode parse_facts(std::string_view text, DirectoryEntry& out);

}  // namespace quill::ftpclient
