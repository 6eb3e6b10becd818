// File operations for installing a program's executable: durable copies,
// synced folder entries, and the ownership checks that decide whether a
// folder or file may be trusted to hold code that will be run.
//
// Results are errno values (0 = success).
#pragma once

#include <string>

namespace quill::platform::process {

// Copies `from` to a new file `to` (an existing file there is replaced, a
// folder is not), gives it `mode`, and syncs its data to disk.
int copy_file_synced(const std::string& from, const std::string& to, unsigned mode);

// Makes the folder's entries (renames, new links) durable.
int sync_folder(const std::string& folder);

// Permission bits of a regular file, following links; ENOENT when missing.
int file_mode(const std::string& path, unsigned& mode);

enum class Trust {
    Trusted,
    OthersCanWrite,  // group or world may write it
    ForeignOwner,    // owned by neither the current user nor root
    WrongKind,       // a link, or not the kind (file or folder) asked for
};

// Whether code found at `path` can only have been placed there by the
// current user or root. The entry itself is examined, not a link's target.
int check_trusted(const std::string& path, bool folder, Trust& out);

}  // namespace quill::platform::process
