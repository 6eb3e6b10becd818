#include "plushboxes/gui.h"

#include <QGuiApplication>
#include <QPalette>

namespace quill::plushboxes {

namespace {

// The font that the look object names by default does not exist on most
// systems; the font mapping picks its substitute when the font is used.
constexpr const char* kDefaultFontName = "Ariel";
constexpr double kButtonFontPoints = 8.25;
constexpr double kInputFontPoints = 9.75;

std::shared_ptr<QFont> MakeFont(double points) {
    auto font = std::make_shared<QFont>(QString::fromLatin1(kDefaultFontName));
    font->setPointSizeF(points);
    return font;
}

QColor SystemColor(std::uint32_t index) {
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
        case 5:  // window background
            return palette.color(QPalette::Base);
        case 8:   // window text
        case 18:  // button text
            return palette.color(QPalette::ButtonText);
        case 13:  // highlight
            return palette.color(QPalette::Highlight);
        case 14:
            return palette.color(QPalette::HighlightedText);
        case 15:  // button face
        default:
            return palette.color(QPalette::Button);
    }
}

}  // namespace

QColor ResolveColor(PlushboxColor value) {
    if ((value & kSystemColorFlag) != 0) {
        return SystemColor(value & 0xFFu);
    }
    return QColor(static_cast<int>(value & 0xFFu), static_cast<int>((value >> 8) & 0xFFu),
                  static_cast<int>((value >> 16) & 0xFFu));
}

PlushboxColor ColorFromRgb(int red, int green, int blue) {
    return static_cast<PlushboxColor>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

cPlushboxGUI::cPlushboxGUI()
    : ButtonFont(MakeFont(kButtonFontPoints)), InputFont(MakeFont(kInputFontPoints)) {}

std::shared_ptr<cPlushboxGUI> cPlushboxGUI::Clone() const {
    return std::make_shared<cPlushboxGUI>(*this);
}

}  // namespace quill::plushboxes
