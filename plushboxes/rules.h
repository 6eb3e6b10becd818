// The arithmetic and the decisions of a box, apart from its widgets: captions
// and answers, default and cancel buttons, the countdown text, the sizing of
// the window to its message and its placement against a parent.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

#include "plushboxes/enums.h"
#include "plushboxes/info.h"

namespace quill::plushboxes::rules {

// Screen geometry of the window's designed parts, in pixels at the usual
// density of 15 twips a pixel.
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kButtonWidthTwips = 1455;
inline constexpr int kButtonHeightTwips = 495;
inline constexpr int kButtonGapTwips = 200;
inline constexpr int kCaptionBarHeight = 19;
inline constexpr int kMinWindowWidth = 220;
inline constexpr int kMinWindowHeight = 100;
// With an icon the box is tall enough for the icon to stay above the divider.
inline constexpr int kMinWindowHeightWithIcon = 118;
inline constexpr int kMessageTop = 24;
// Height below the message taken by the divider, the buttons and the margins.
inline constexpr int kChromeHeight = 82;
inline constexpr int kRightMargin = 15;
inline constexpr int kLeftMarginWithIcon = 50;
inline constexpr int kLeftMarginNoIcon = 15;
inline constexpr int kIconLeft = 8;
inline constexpr int kIconSize = 33;
inline constexpr int kRowGap = 4;
// Offsets from the window's bottom and from the message's top.
inline constexpr int kDividerFromBottom = 58;
inline constexpr int kButtonsFromBottom = 43;
inline constexpr int kDividerOverhang = 4;  // the divider's sides lie outside the window
inline constexpr int kDividerHeight = 84;   // only its top line lies inside
inline constexpr int kButtonsMinWidthPad = 10;
inline constexpr int kInputFromMessageBottom = 31;
inline constexpr int kRowsFromMessageBottom = 29;
// Below the last optional row, so that it does not touch the divider.
inline constexpr int kRowsBottomPad = 6;
inline constexpr int kMeasureStartHeight = 50;
inline constexpr int kNarrowestWidth = 50;
inline constexpr int kWidthTolerance = 5;

// Standard captions compared exactly, ampersand included.
QStringList StandardCaptions(ePlushboxAttributes attributes);
// Captions from Info.Data when it is a list, else the standard set.
QStringList ButtonCaptions(const cPlushboxInfo& info);
// The answer of the button at index (from 0) with this caption.
ePlushboxReturn AnswerForCaption(const QString& caption, int index);

// Button numbers from 1; 0 = none.
int DefaultButtonNumber(ePlushboxAttributes attributes, int buttonCount);
int CancelButtonNumber(ePlushboxAttributes attributes, int buttonCount);

// The button a plain key press selects: the index of the only caption that
// contains "&" + key (case ignored), or -1 when none or several do.
int AccessKeyButton(const QStringList& captions, QChar key);

QString CountdownText(int seconds);

enum class StockIcon { None, Error, Warning, Question, Information };
StockIcon StockIconFor(ePlushboxAttributes attributes);

int ButtonWidthPx();
int ButtonHeightPx();
int ButtonPitchPx();  // left of button i+1 minus left of button i, rounded
int ButtonsFrameWidthPx(int buttonCount);

// The narrowest width (between kNarrowestWidth and screenWidth) at which the
// message needs no more than its height at full screen width. heightAt(w)
// gives the height the message needs at width w.
int NarrowestTextWidth(int fullWidthHeight, int screenWidth,
                       const std::function<int(int)>& heightAt);

struct LayoutInput {
    bool iconShown = false;
    int extraHeight = 0;      // the heights of the optional rows, with their gaps
    int buttonsMinWidth = 0;  // buttons-frame width + 10
    int rowsMinWidth = 0;     // what the countdown and check box rows need
    int screenWidth = 0;
    QRect workArea;
    int scrollBarWidth = 0;  // what a scroll bar beside a cut message takes
};

struct LayoutResult {
    int leftMargin = 0;
    int textWidth = 0;
    int textHeight = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    int requestedHeight = 0;  // the last height the message asked for
    // The message is taller than the box can show. It then scrolls, and
    // textWidth includes the scroll bar where the work area has room for it.
    bool heightCut = false;
};

// Sizes the window to its message. heightAt(w) sets the message to width w
// and gives the height its content needs.
LayoutResult ComputeLayout(const LayoutInput& input, const std::function<int(int)>& heightAt);

// The box's new left-top: its centre on the named point of parent, then kept
// inside the work area.
QPoint PlaceAgainstParent(const QRect& parent, const QRect& box, ePlushboxPosition position,
                          const QRect& workArea);
QPoint CenterInWorkArea(const QSize& box, const QRect& workArea);

// "m/d/yy h:mm AMPM" as printed in the header of a printed message.
QString PrintedStamp(int year, int month, int day, int hour, int minute);

}  // namespace quill::plushboxes::rules
