// Owner of an open libzip archive: discarded (never written) unless the
// engine closes it itself and clears `z`.
#pragma once

#include <zip.h>

namespace quill::packrill::engine {

struct Archive {
    zip_t* z = nullptr;
    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        if (z) {
            zip_discard(z);
        }
    }
};

}  // namespace quill::packrill::engine
