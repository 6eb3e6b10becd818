// Errors as values: nothing thrown by this library reaches its callers.
#pragma once

#include <QString>
#include <cstdint>
#include <utility>

namespace quill::plushboxes {

// The one error a box reports: the user answered Cancel on a box whose
// attributes contain pbCancelRaiseError.
inline constexpr std::int32_t kErrUserPressedCancel = 20001;
inline constexpr const char* kErrUserPressedCancelText = "User pressed cancel.";

struct PlushboxError {
    std::int32_t Number = 0;  // 0 = no error
    QString Description;

    explicit operator bool() const { return Number != 0; }
    static PlushboxError UserPressedCancel() {
        return {kErrUserPressedCancel, QString::fromLatin1(kErrUserPressedCancelText)};
    }
};

// A value together with the error that may have replaced it.
template <class T>
struct PlushboxResult {
    T Value{};
    PlushboxError Error;

    bool ok() const { return !Error; }
};

}  // namespace quill::plushboxes
