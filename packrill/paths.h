// Argument checks and text rules of cZipFile.
#pragma once

#include <string>
#include <string_view>

namespace quill::packrill::detail {

// Caller paths may use "\" or "/" between folders; the result uses "/".
std::string to_disk_path(std::string_view path);
// Names handed to the caller use "\" between folders.
std::string to_caller_name(std::string_view name);
// Removes leading and trailing blanks.
std::string trim_blanks(std::string_view text);

// An existing plain file. `absolute` receives its full path.
bool existing_file(const std::string& path, std::string& absolute);
// An existing folder. `absolute` receives its full path.
bool existing_folder(const std::string& path, std::string& absolute);
// An existing folder or one created now (with every missing parent).
bool folder_with_creation(const std::string& path, std::string& absolute);
// A usable archive name: its folder exists or is created, the name itself is
// missing or a plain file (not a folder, pipe or device), and its last part is
// a plain file name (no wildcards).
bool archive_name(const std::string& path, std::string& absolute);

// An engine message made fit for the caller: line feeds become blanks,
// trailing blanks go, "/" becomes "\". Returns false when nothing is left to
// deliver (an empty text or ".").
bool clean_message(std::string_view text, std::string& out);

}  // namespace quill::packrill::detail
