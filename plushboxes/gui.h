// cPlushboxGUI: how boxes look.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <memory>

#include "plushboxes/enums.h"

namespace quill::plushboxes {

// Colours are 32-bit values: 0x00BBGGRR, or 0x800000nn for the system colour
// with index nn, so that a default can follow the desktop's theme.
using PlushboxColor = std::uint32_t;
inline constexpr PlushboxColor kSystemColorFlag = 0x80000000u;
inline constexpr PlushboxColor kSystemButtonFace = kSystemColorFlag | 15u;

// Turns a colour value into a concrete colour; system colours come from the
// application's palette.
QColor ResolveColor(PlushboxColor value);
PlushboxColor ColorFromRgb(int red, int green, int blue);

class cPlushboxGUI final {
  public:
    cPlushboxGUI();

    eGradientTypes GradientType = pbNoGradient;
    eFontStyles FontStyle = pbPlainStyle;
    eCaptionEffects CaptionEffect = pbDefault;
    eButtonDrawStyles ButtonDrawStyle = pbw95;
    PlushboxColor GradientColor = 0;
    PlushboxColor BackColor = kSystemButtonFace;
    bool ShowFocusRect = true;
    bool ShowDivider = true;
    std::shared_ptr<QFont> ButtonFont;  // null = the window's own font
    std::shared_ptr<QFont> InputFont;

    // A new object with all ten values copied; the two fonts of the copy are
    // the same font objects as the source's.
    std::shared_ptr<cPlushboxGUI> Clone() const;
};

}  // namespace quill::plushboxes
