// Captions, answers, default and cancel buttons, the countdown text, sizing
// and placement: the decisions of a box, without its widgets.
#include "plushboxes/rules.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantList>
#include <cmath>

namespace quill::plushboxes::rules {
namespace {

TEST(PlushboxesRules, StandardButtonSets) {
    const QStringList ok{"&OK"};
    const struct {
        int lowBits;
        QStringList captions;
    } cases[] = {
        {0, ok},
        {1, {"&OK", "&Cancel"}},
        {2, {"&Abort", "&Retry", "&Ignore"}},
        {3, {"&Yes", "&No", "&Cancel"}},
        {4, {"&Yes", "&No"}},
        {5, {"&Retry", "&Cancel"}},
        {6, ok},
        {7, ok},
        {9, ok},
        {15, ok},
    };
    for (const auto& c : cases) {
        // Higher flags never change the set.
        const auto attributes =
            static_cast<ePlushboxAttributes>(c.lowBits + pbQuestion + pbDefaultButton2);
        EXPECT_EQ(StandardCaptions(attributes), c.captions) << c.lowBits;
    }
}

TEST(PlushboxesRules, CaptionsFromData) {
    cPlushboxInfo info;
    info.Attributes = pbYesNo;
    EXPECT_EQ(ButtonCaptions(info), (QStringList{"&Yes", "&No"}));  // missing
    info.Data = QStringLiteral("not a list");
    EXPECT_EQ(ButtonCaptions(info), (QStringList{"&Yes", "&No"}));
    info.Data = QStringList{"One", "Two"};
    EXPECT_EQ(ButtonCaptions(info), (QStringList{"One", "Two"}));
    info.Data = QVariantList{42, QStringLiteral("&Yes"), 2.5};
    EXPECT_EQ(ButtonCaptions(info), (QStringList{"42", "&Yes", "2.5"}));
    info.Data = QVariantList{};
    EXPECT_EQ(ButtonCaptions(info), QStringList{QString()});
}

TEST(PlushboxesRules, AnswersByCaption) {
    const struct {
        const char* caption;
        int index;
        ePlushboxReturn answer;
    } cases[] = {
        {"&OK", 0, pbOK},
        {"&Cancel", 1, pbCancel},
        {"&Abort", 0, pbAbort},
        {"&Retry", 1, pbRetry},
        {"&Ignore", 2, pbIgnore},
        {"&Yes", 4, pbYes},
        {"&No", 1, pbNo},
        // Compared exactly: case and the ampersand matter.
        {"OK", 0, pbButton1},
        {"&ok", 2, pbButton3},
        {"&Yes ", 5, pbButton6},
        {"", 0, pbButton1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerForCaption(QString::fromUtf8(c.caption), c.index), c.answer) << c.caption;
    }
    // A custom list with "&Yes" in the middle answers 8, 6 and 10.
    const QStringList custom{"&Save", "&Yes", "&Later"};
    EXPECT_EQ(AnswerForCaption(custom[0], 0), 8);
    EXPECT_EQ(AnswerForCaption(custom[1], 1), 6);
    EXPECT_EQ(AnswerForCaption(custom[2], 2), 10);
}

TEST(PlushboxesRules, DefaultAndCancelButtons) {
    const struct {
        int attributes;
        int buttons;
        int defaultNumber;
        int cancelNumber;
    } cases[] = {
        {pbYesNoCancel + pbDefaultButton2 + pbCancelButton3, 3, 2, 3},
        {pbDefaultButton2 + pbDefaultButton4 + pbCancelButton6 + pbCancelButton1, 6, 2, 1},
        {pbDefaultButton4 + pbCancelButton5, 3, 0, 0},  // beyond the buttons: none
        {pbDefaultButton3 + pbCancelButton2, 1, 1, 1},  // one button is both
        {0, 1, 1, 1},
        {0, 3, 0, 0},
        {pbDefaultButton6 + pbCancelButton6, 6, 6, 6},
    };
    for (const auto& c : cases) {
        const auto attributes = static_cast<ePlushboxAttributes>(c.attributes);
        EXPECT_EQ(DefaultButtonNumber(attributes, c.buttons), c.defaultNumber) << c.attributes;
        EXPECT_EQ(CancelButtonNumber(attributes, c.buttons), c.cancelNumber) << c.attributes;
    }
}

TEST(PlushboxesRules, AccessKeys) {
    const QStringList captions{"&Apply", "&Abort", "&Retry", "Ca&ncel"};
    EXPECT_EQ(AccessKeyButton(captions, QLatin1Char('A')), -1);  // two captions: nothing
    EXPECT_EQ(AccessKeyButton(captions, QLatin1Char('R')), 2);
    EXPECT_EQ(AccessKeyButton(captions, QLatin1Char('n')), 3);   // case ignored
    EXPECT_EQ(AccessKeyButton(captions, QLatin1Char('C')), -1);  // no "&C"
    EXPECT_EQ(AccessKeyButton({"&Apply", "Other"}, QLatin1Char('a')), 0);
}

TEST(PlushboxesRules, CountdownText) {
    EXPECT_EQ(CountdownText(1), QStringLiteral("This message will close in 1 second."));
    EXPECT_EQ(CountdownText(2), QStringLiteral("This message will close in 2 seconds."));
    EXPECT_EQ(CountdownText(0), QStringLiteral("This message will close in 0 seconds."));
}

TEST(PlushboxesRules, StockIconPriority) {
    EXPECT_EQ(StockIconFor(pbCritical + pbExclamation + pbQuestion + pbInformation),
              StockIcon::Error);
    EXPECT_EQ(StockIconFor(pbExclamation + pbQuestion + pbInformation), StockIcon::Warning);
    EXPECT_EQ(StockIconFor(pbQuestion + pbInformation), StockIcon::Question);
    EXPECT_EQ(StockIconFor(pbInformation), StockIcon::Information);
    EXPECT_EQ(StockIconFor(pbYesNo + pbBeep), StockIcon::None);
}

TEST(PlushboxesRules, ButtonFrameWidths) {
    // n x (1455 + 200) - 200 twips at 15 twips a pixel, rounded.
    EXPECT_EQ(ButtonsFrameWidthPx(1), 97);
    EXPECT_EQ(ButtonsFrameWidthPx(2), 207);
    EXPECT_EQ(ButtonsFrameWidthPx(3), 318);
    EXPECT_EQ(ButtonsFrameWidthPx(6), 649);
    EXPECT_EQ(ButtonHeightPx(), 33);
}

// A message of `area` square pixels in lines of 14 pixels.
struct FakeText {
    int area;
    int calls = 0;
    int operator()(int width) {
        ++calls;
        return 14 * static_cast<int>(std::ceil(static_cast<double>(area) / width)) + 8;
    }
};

TEST(PlushboxesRules, NarrowestWidthKeepsTheHeight) {
    for (const int area : {200, 5000, 40000, 120000}) {
        FakeText text{area};
        const int h0 = text(800);
        const int width = NarrowestTextWidth(h0, 800, std::ref(text));
        EXPECT_LE(text(width), h0) << area;
        EXPECT_GT(text(width - kWidthTolerance - 1), h0) << area;
        EXPECT_LT(text.calls, 20) << area;  // a bisection, not a scan
    }
}

TEST(PlushboxesRules, LayoutMinimumAndMaximum) {
    LayoutInput input;
    input.screenWidth = 800;
    input.workArea = QRect(0, 0, 800, 560);
    input.buttonsMinWidth = ButtonsFrameWidthPx(1) + 10;

    // One word: the narrowest window.
    FakeText word{60};
    LayoutResult out = ComputeLayout(input, std::ref(word));
    EXPECT_EQ(out.windowWidth, kMinWindowWidth);
    EXPECT_EQ(out.textWidth, kMinWindowWidth - kLeftMarginNoIcon - kRightMargin);
    EXPECT_EQ(out.windowHeight, std::max(kMinWindowHeight, out.textHeight + kChromeHeight));

    // Six buttons widen it; the icon moves the text right.
    input.buttonsMinWidth = ButtonsFrameWidthPx(6) + 10;
    input.iconShown = true;
    out = ComputeLayout(input, std::ref(word));
    EXPECT_EQ(out.windowWidth, 659);
    EXPECT_FALSE(out.heightCut);
    EXPECT_EQ(out.leftMargin, kLeftMarginWithIcon);

    // A very long message fills the work area and no more.
    input.buttonsMinWidth = 107;
    input.extraHeight = 30;
    FakeText huge{5'000'000};
    out = ComputeLayout(input, std::ref(huge));
    EXPECT_LE(out.windowWidth, 800);
    EXPECT_EQ(out.windowHeight, 560);
    EXPECT_EQ(out.textHeight, 560 - 30 - kChromeHeight);
    EXPECT_TRUE(out.heightCut);
    EXPECT_EQ(out.requestedHeight, huge(out.textWidth));

    // A cut message gets its scroll bar's room beside the measured width;
    // at the work area's edge there is none left to give.
    input.scrollBarWidth = 15;
    out = ComputeLayout(input, std::ref(huge));
    EXPECT_EQ(out.windowWidth, 800);
    EXPECT_EQ(out.textWidth, 800 - kLeftMarginWithIcon - kRightMargin);
    const auto manyLines = [](int width) { return width >= 300 ? 5000 : 10000; };
    const int measured = NarrowestTextWidth(5000, 800, manyLines);
    out = ComputeLayout(input, manyLines);
    EXPECT_TRUE(out.heightCut);
    EXPECT_EQ(out.textWidth, measured + 15);
    EXPECT_EQ(out.windowWidth, kLeftMarginWithIcon + measured + 15 + kRightMargin);
}

TEST(PlushboxesRules, PlacementAgainstParent) {
    const QRect work(0, 0, 1000, 800);
    const QRect parent(200, 200, 400, 300);  // centre (400, 350)
    const QRect box(10, 20, 100, 60);        // halves 50, 30
    const struct {
        ePlushboxPosition position;
        QPoint topLeft;
    } cases[] = {
        {pbCenterCenter, {350, 320}}, {pbCenterAbove, {350, 170}}, {pbCenterBelow, {350, 470}},
        {pbLeftBelow, {150, 470}},    {pbLeftCenter, {150, 320}},  {pbLeftAbove, {150, 170}},
        {pbRightBelow, {550, 470}},   {pbRightCenter, {550, 320}}, {pbRightAbove, {550, 170}},
        {pbCustom, {10, 20}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceAgainstParent(parent, box, c.position, work), c.topLeft) << c.position;
    }
    // Next to the screen's right and bottom edges the box moves back in.
    const QRect edge(800, 650, 200, 150);
    EXPECT_EQ(PlaceAgainstParent(edge, box, pbRightBelow, work), QPoint(900, 740));
    // Beyond the left and top edges it is set to the work area's edge.
    EXPECT_EQ(PlaceAgainstParent(QRect(0, 0, 100, 100), box, pbLeftAbove, QRect(5, 7, 900, 700)),
              QPoint(5, 7));
    EXPECT_EQ(CenterInWorkArea(QSize(200, 100), QRect(0, 40, 1000, 760)), QPoint(400, 370));
}

TEST(PlushboxesRules, PrintedStamp) {
    EXPECT_EQ(PrintedStamp(2026, 12, 24, 13, 5), QStringLiteral("12/24/26 1:05 PM"));
    EXPECT_EQ(PrintedStamp(2009, 3, 7, 0, 0), QStringLiteral("3/7/09 12:00 AM"));
    EXPECT_EQ(PrintedStamp(2010, 1, 1, 12, 59), QStringLiteral("1/1/10 12:59 PM"));
}

}  // namespace
}  // namespace quill::plushboxes::rules
