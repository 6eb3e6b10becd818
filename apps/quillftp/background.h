// mget with --background N: the files go down over N connections of their
// own at once (the control's background tasks), one progress line per task.
#pragma once

#include "apps/quillftp/commands.h"

namespace quill::quillftp {

int background_mget(Context& c, int parallel);

}  // namespace quill::quillftp
