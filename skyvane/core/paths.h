// Path helpers of the live updater: token expansion, separators, and the
// first value of the path file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::skyvane {

// Replaces "%APPDATA%" and "%USERAPPDATA%" (any letter case) by `app_data`,
// from the left, until the first other text between two "%" signs, which
// stays as it is. Text put in by a replacement is not scanned again.
std::string Expand_Path(std::string_view path, std::string_view app_data);

// Trims spaces at both ends and appends the path's separator ("/" when the
// path holds one, else "\") unless the path is empty or already ends with it.
std::string Add_Separator(std::string_view path);

// Both "/" and "\" separate folders in paths given to the updater; the file
// system takes "/".
std::string native_path(std::string_view path);

// Whether the expanded path names an existing folder.
bool Folder_Exists(std::string_view path, std::string_view app_data);

// The first value of a delimited text file: leading blanks skipped; either a
// text in double quotes, or the text up to a comma or the line end with
// trailing blanks removed. nullopt for a file without any content.
std::optional<std::string> first_value(std::string_view file_text);

// The parent of a folder given with a trailing separator: the text up to and
// including the last separator before the final character, or the folder
// itself when it has none.
std::string parent_base(std::string_view folder_with_separator);

}  // namespace quill::skyvane
