#include "plushboxes/rules.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>

namespace quill::plushboxes::rules {

namespace {

constexpr std::int32_t kButtonSetMask = 0x0F;

int TwipsToPixels(int twips) {
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

// The lowest of six consecutive flags that is present, as 1..6; 0 when none.
int LowestOfSix(ePlushboxAttributes attributes, std::int32_t first) {
    for (int i = 0; i < 6; ++i) {
        if ((attributes & (first << i)) != 0) {
            return i + 1;
        }
    }
    return 0;
}

int ButtonNumber(ePlushboxAttributes attributes, std::int32_t first, int buttonCount) {
    if (buttonCount == 1) {
        return 1;
    }
    const int number = LowestOfSix(attributes, first);
    return number <= buttonCount ? number : 0;
}

int Half(int difference) {
    return static_cast<int>(std::lround(difference / 2.0));
}

}  // namespace

QStringList StandardCaptions(ePlushboxAttributes attributes) {
    switch (attributes & kButtonSetMask) {
        case pbOKCancel:
            return {"&OK", "&Cancel"};
        case pbAbortRetryIgnore:
            return {"&Abort", "&Retry", "&Ignore"};
        case pbYesNoCancel:
            return {"&Yes", "&No", "&Cancel"};
        case pbYesNo:
            return {"&Yes", "&No"};
        case pbRetryCancel:
            return {"&Retry", "&Cancel"};
        default:
            return {"&OK"};
    }
}

QStringList ButtonCaptions(const cPlushboxInfo& info) {
    const int type = info.Data.typeId();
    if (type != QMetaType::QStringList && type != QMetaType::QVariantList) {
        return StandardCaptions(info.Attributes);
    }
    QStringList captions;
    for (const QVariant& element : info.Data.toList()) {
        captions.append(element.toString());
    }
    if (captions.isEmpty()) {
        captions.append(QString());
    }
    return captions;
}

ePlushboxReturn AnswerForCaption(const QString& caption, int index) {
    struct Known {
        const char* caption;
        ePlushboxReturn answer;
    };
    static constexpr Known kKnown[] = {
        {"&OK", pbOK},       {"&Cancel", pbCancel}, {"&Yes", pbYes},     {"&No", pbNo},
        {"&Retry", pbRetry}, {"&Ignore", pbIgnore}, {"&Abort", pbAbort},
    };
    for (const Known& known : kKnown) {
        if (caption == QLatin1String(known.caption)) {
            return known.answer;
        }
    }
    return static_cast<ePlushboxReturn>(pbButton1 + index);
}

int DefaultButtonNumber(ePlushboxAttributes attributes, int buttonCount) {
    return ButtonNumber(attributes, pbDefaultButton1, buttonCount);
}

int CancelButtonNumber(ePlushboxAttributes attributes, int buttonCount) {
    return ButtonNumber(attributes, pbCancelButton1, buttonCount);
}

int AccessKeyButton(const QStringList& captions, QChar key) {
    const QString needle = QStringLiteral("&") + key;
    int found = -1;
    for (int i = 0; i < captions.size(); ++i) {
        if (captions[i].contains(needle, Qt::CaseInsensitive)) {
            if (found >= 0) {
                return -1;
            }
            found = i;
        }
    }
    return found;
}

QString CountdownText(int seconds) {
    return QStringLiteral("This message will close in %1 %2")
        .arg(seconds)
        .arg(seconds == 1 ? QStringLiteral("second.") : QStringLiteral("seconds."));
}

StockIcon StockIconFor(ePlushboxAttributes attributes) {
    if (HasFlag(attributes, pbCritical)) {
        return StockIcon::Error;
    }
    if (HasFlag(attributes, pbExclamation)) {
        return StockIcon::Warning;
    }
    if (HasFlag(attributes, pbQuestion)) {
        return StockIcon::Question;
    }
    if (HasFlag(attributes, pbInformation)) {
        return StockIcon::Information;
    }
    return StockIcon::None;
}

int ButtonWidthPx() {
    return TwipsToPixels(kButtonWidthTwips);
}
int ButtonHeightPx() {
    return TwipsToPixels(kButtonHeightTwips);
}
int ButtonPitchPx() {
    return TwipsToPixels(kButtonWidthTwips + kButtonGapTwips);
}

int ButtonsFrameWidthPx(int buttonCount) {
    return TwipsToPixels(buttonCount * (kButtonWidthTwips + kButtonGapTwips) - kButtonGapTwips);
}

int NarrowestTextWidth(int fullWidthHeight, int screenWidth,
                       const std::function<int(int)>& heightAt) {
    int low = kNarrowestWidth;
    int high = screenWidth;
    bool raisedLow = false;
    while (high - low > kWidthTolerance) {
        const int guess = raisedLow ? high - Half(high - low) : low + Half(high - low);
        if (heightAt(guess) > fullWidthHeight) {
            low = guess;
            raisedLow = true;
        } else {
            high = guess;
            raisedLow = false;
        }
    }
    return high;
}

LayoutResult ComputeLayout(const LayoutInput& input, const std::function<int(int)>& heightAt) {
    LayoutResult out;
    const int h0 = heightAt(input.screenWidth);
    out.requestedHeight = h0;
    auto measure = [&](int width) {
        out.requestedHeight = heightAt(width);
        return out.requestedHeight;
    };
    out.textHeight = h0;
    out.textWidth = h0 > 0 ? NarrowestTextWidth(h0, input.screenWidth, measure) : 0;
    out.leftMargin = input.iconShown ? kLeftMarginWithIcon : kLeftMarginNoIcon;

    int width = out.leftMargin + out.textWidth + kRightMargin;
    width = std::max({width, input.buttonsMinWidth, input.rowsMinWidth});
    const int clamped =
        std::clamp(width, kMinWindowWidth, std::max(kMinWindowWidth, input.workArea.width()));
    if (clamped != width) {
        out.textWidth = clamped - out.leftMargin - kRightMargin;
        out.textHeight = measure(out.textWidth);
    }
    out.windowWidth = clamped;

    const int height = out.textHeight + input.extraHeight + kChromeHeight;
    const int minHeight = input.iconShown ? kMinWindowHeightWithIcon : kMinWindowHeight;
    const int clampedHeight =
        std::clamp(height, minHeight, std::max(minHeight, input.workArea.height()));
    if (clampedHeight != height) {
        out.heightCut = clampedHeight < height;
        out.textHeight = clampedHeight - input.extraHeight - kChromeHeight;
    }
    out.windowHeight = clampedHeight;

    // The scroll bar of a cut message must not take its room from the text,
    // or lines that fitted at the measured width would wrap.
    if (out.heightCut && input.scrollBarWidth > 0) {
        const int wanted = out.leftMargin + out.textWidth + input.scrollBarWidth + kRightMargin;
        const int maxWidth = std::max(kMinWindowWidth, input.workArea.width());
        out.windowWidth = std::max(out.windowWidth, std::min(wanted, maxWidth));
        out.textWidth = std::min(out.textWidth + input.scrollBarWidth,
                                 out.windowWidth - out.leftMargin - kRightMargin);
    }
    return out;
}

QPoint PlaceAgainstParent(const QRect& parent, const QRect& box, ePlushboxPosition position,
                          const QRect& workArea) {
    const int halfW = box.width() / 2;
    const int halfH = box.height() / 2;
    const int left = parent.x();
    const int top = parent.y();
    const int right = parent.x() + parent.width();
    const int bottom = parent.y() + parent.height();
    const int midX = parent.x() + parent.width() / 2;
    const int midY = parent.y() + parent.height() / 2;
    QPoint point;
    switch (position) {
        case pbCenterAbove:
            point = {midX, top};
            break;
        case pbCenterBelow:
            point = {midX, bottom};
            break;
        case pbLeftBelow:
            point = {left, bottom};
            break;
        case pbLeftCenter:
            point = {left, midY};
            break;
        case pbLeftAbove:
            point = {left, top};
            break;
        case pbRightBelow:
            point = {right, bottom};
            break;
        case pbRightCenter:
            point = {right, midY};
            break;
        case pbRightAbove:
            point = {right, top};
            break;
        case pbCustom:
            point = {box.x() + halfW, box.y() + halfH};
            break;
        case pbCenterCenter:
        default:
            point = {midX, midY};
            break;
    }
    int x = point.x() - halfW;
    int y = point.y() - halfH;
    const int workRight = workArea.x() + workArea.width();
    const int workBottom = workArea.y() + workArea.height();
    if (x + box.width() > workRight) {
        x -= x + box.width() - workRight;
    } else if (x < workArea.x()) {
        x = workArea.x();
    }
    if (y + box.height() > workBottom) {
        y -= y + box.height() - workBottom;
    } else if (y < workArea.y()) {
        y = workArea.y();
    }
    return {x, y};
}

QPoint CenterInWorkArea(const QSize& box, const QRect& workArea) {
    return {workArea.x() + (workArea.width() - box.width()) / 2,
            workArea.y() + (workArea.height() - box.height()) / 2};
}

QString PrintedStamp(int year, int month, int day, int hour, int minute) {
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1/%2/%3 %4:%5 %6")
        .arg(month)
        .arg(day)
        .arg(year % 100, 2, 10, QLatin1Char('0'))
        .arg(hour12)
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace quill::plushboxes::rules
