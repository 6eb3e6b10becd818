// Virtual paths of the FTP server and their mapping onto local directories.
//
// Clients name files with "/" (or "\") between components; the server maps
// them onto absolute local paths below the session's base. Joining is
// lexical and can never climb above its base; the file operations
// themselves are additionally confined by the kernel (platform/fs), so that
// symbolic links cannot lead outside either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::ftpsrv {

// Longest local path (characters) the server works with.
inline constexpr std::size_t kMaxLocalPath = 259;
inline constexpr std::size_t kMaxPathComponents = 128;

enum class PathError {
    None,
    InvalidFileName,   // too long, a ":" or a bad "~" form
    InvalidCommand,    // the command takes no path
    InvalidParameter,  // no parameter where the path should start
    BufferTooSmall,    // the result reaches kMaxLocalPath + 1
    AuthenticationRequired,
};

// Joins `name` to `base` (an absolute local path, or empty for none).
// Empty components and "." vanish, ".." removes the previous component and
// is otherwise dropped. Fails when the result would reach kMaxLocalPath.
std::optional<std::string> join_path(std::string_view base, std::string_view name);

// 1 when `path` lies strictly inside `base`, 0 when both are the same
// directory, -1 otherwise.
int path_within(std::string_view base, std::string_view path);

// The part of `path` below `base` without a leading "/", "" for the base
// itself; nullopt when `path` is outside.
std::optional<std::string> relative_below(std::string_view base, std::string_view path);

// The virtual form ("/" for the base) of a local path inside `base`.
std::optional<std::string> virtual_path_of(std::string_view base, std::string_view local);

// Everything the resolution of a client's path needs to know.
struct PathContext {
    std::string root;     // the server's root
    std::string base;     // what "/" names for this session
    std::string home;     // the session's home
    std::string current;  // the session's current directory
    bool restricted = false;
};

// Resolves the path text a client sent (after the command's own words).
PathError resolve_client_path(const PathContext& ctx, std::string_view text, std::string& out);

// Resolves a virtual path for the host: like the client's form, but a relative
// path is joined to the current directory.
PathError resolve_host_virtual(const PathContext& ctx, std::string_view text, std::string& out);

}  // namespace quill::ftpsrv
