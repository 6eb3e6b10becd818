// The program's own three-part version, shown by the splash window, the main
// window's version label and the status bar.
#pragma once

#include <QString>

namespace quill::quorndesk {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 5;

inline constexpr const char* kProgramTitle = "Quorndesk";

// "1.0.5": each part a plain decimal number.
inline QString version_text() {
    return QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

}  // namespace quill::quorndesk
