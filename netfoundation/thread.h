// Thread identities used for record ownership.
#pragma once

#include <cstdint>

namespace quill::net {

// A small number naming the calling thread, unique for the life of the
// process (never reused, unlike system thread ids). Never 0: 0 is the
// "calling thread" placeholder of attach.
using ThreadId = std::uint32_t;

ThreadId current_thread_id();

}  // namespace quill::net
