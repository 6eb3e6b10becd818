// Directory listing lines: bare names, the MS-DOS-like and UNIX-like styles
// and the machine-readable facts of MLSD and MLST.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/confined.h"

namespace quill::ftpsrv {

inline constexpr int kStyleNames = 0;
inline constexpr int kStyleMsdos = 1;
inline constexpr int kStyleUnix = 2;
inline constexpr int kStyleFacts = 4;  // + 1: Windows attributes, + 2: UNIX facts
inline constexpr std::size_t kMaxListingLine = 511;

struct ListingClock {
    std::int64_t now = 0;     // seconds since 1970, for the UNIX style's year rule
    bool local_time = false;  // styles 1 and 2 in local time
};

// One line (without CRLF) for an entry.
std::string format_entry(const std::string& name, const platform::fs::Status& st, int style,
                         const ListingClock& clock);

// Whether an entry is listed: devices never, and names that begin with "."
// only with hidden files shown (MLST and STAT also hide names with "~").
bool listed(const std::string& name, const platform::fs::Status& st, bool hidden_files,
            bool tilde_hidden = false);

// Names of entries are sorted by byte order.
void sort_entries(std::vector<platform::fs::DirEntry>& entries);

// The ASCII conversion applied in both directions: a line feed without a
// carriage return before it becomes CRLF, and a carriage return followed by
// another one gets a line feed after it. `last` carries the last byte across
// blocks.
void ascii_convert(const std::uint8_t* in, std::size_t size, std::string& out, std::uint8_t& last);

}  // namespace quill::ftpsrv
