// Published enumerations of the dialog library. The numeric values are part of
// the interface: callers store them, add them together and compare them.
#pragma once

#include <cstdint>

namespace quill::plushboxes {

// Flags, combined by addition; the low four bits choose the standard button set.
enum ePlushboxAttributes : std::int32_t {
    pbOKOnly = 0,
    pbOKCancel = 1,
    pbAbortRetryIgnore = 2,
    pbYesNoCancel = 3,
    pbYesNo = 4,
    pbRetryCancel = 5,
    pbCritical = 16,
    pbQuestion = 32,
    pbExclamation = 64,
    pbInformation = 128,
    pbBeep = 256,
    pbTopMost = 512,
    pbHideTimeOutCountdown = 1024,
    pbCancelRaiseError = 2048,
    pbDisallowMove = 4096,
    pbDefaultButton1 = 8192,
    pbDefaultButton2 = 16384,
    pbDefaultButton3 = 32768,
    pbDefaultButton4 = 65536,
    pbDefaultButton5 = 131072,
    pbDefaultButton6 = 262144,
    pbCancelButton1 = 524288,
    pbCancelButton2 = 1048576,
    pbCancelButton3 = 2097152,
    pbCancelButton4 = 4194304,
    pbCancelButton5 = 8388608,
    pbCancelButton6 = 16777216,
    pbDisallowBlankInput = 33554432,
};

// Callers combine flags by addition or by "or"; both keep the enumeration type.
constexpr ePlushboxAttributes operator+(ePlushboxAttributes a, ePlushboxAttributes b) {
    return static_cast<ePlushboxAttributes>(static_cast<std::int32_t>(a) +
                                            static_cast<std::int32_t>(b));
}
constexpr ePlushboxAttributes operator|(ePlushboxAttributes a, ePlushboxAttributes b) {
    return static_cast<ePlushboxAttributes>(static_cast<std::int32_t>(a) |
                                            static_cast<std::int32_t>(b));
}
constexpr bool HasFlag(ePlushboxAttributes value, ePlushboxAttributes flag) {
    return (static_cast<std::int32_t>(value) & static_cast<std::int32_t>(flag)) != 0;
}

// 0 (no enumerator) is the answer of a box that a notification cancelled, or
// of one that has not been shown yet.
enum ePlushboxReturn : std::int32_t {
    pbOK = 1,
    pbCancel = 2,
    pbAbort = 3,
    pbRetry = 4,
    pbIgnore = 5,
    pbYes = 6,
    pbNo = 7,
    pbButton1 = 8,
    pbButton2 = 9,
    pbButton3 = 10,
    pbButton4 = 11,
    pbButton5 = 12,
    pbButton6 = 13,
    pbAutoAnswer = 14,
    pbAnswerPending = 15,
};

// Which point of the parent's rectangle the box's centre is placed on.
enum ePlushboxPosition : std::int32_t {
    pbCenterCenter = 0,
    pbCenterAbove = 1,
    pbCenterBelow = 2,
    pbLeftBelow = 3,
    pbLeftCenter = 4,
    pbLeftAbove = 5,
    pbRightBelow = 6,
    pbRightCenter = 7,
    pbRightAbove = 8,
    pbCustom = 9,
};

enum eGradientTypes : std::int32_t {
    pbNoGradient = 0,
    pbLeft2Right = 1,
    pbRight2Left = 2,
    pbTop2Bottom = 3,
    pbBottom2Top = 4,
};

enum eCaptionEffects : std::int32_t {
    pbDefault = 0,
    pbSunken = 1,
    pbRaised = 2,
};

enum eFontStyles : std::int32_t {
    pbPlainStyle = 0,
    pbBold = 2,
    pbItalic = 4,
    pbUnderline = 8,
    pbBoldItalic = 6,
    pbBoldUnderline = 10,
    pbItalicUnderline = 12,
    pbBoldItalicUnderline = 14,
};

enum eButtonDrawStyles : std::int32_t {
    pbw95 = 0,
    pbw31 = 1,
    pbXP = 2,
    pbJava = 3,
    pbFlat = 4,
    pbhover = 5,
    pbNetscape = 6,
    pbMacintosh = 7,
};

}  // namespace quill::plushboxes
