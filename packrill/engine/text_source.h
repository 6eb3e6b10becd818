// A libzip source that reads a text file and changes its line ends on the
// way, so that converted files are never held in memory whole.
#pragma once

#include <zip.h>

#include <string>

namespace quill::packrill::engine {

enum class LineEnds { ToLf, ToCrLf };

// Returns nullptr when the file cannot be opened. The source keeps the
// file's modification time.
zip_source_t* text_source_create(zip_t* archive, const std::string& path, LineEnds mode);

}  // namespace quill::packrill::engine
