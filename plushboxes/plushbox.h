// The library's entry points: message boxes and input boxes richer than the
// platform's own. Everything runs on the caller's GUI thread; a QApplication
// must exist.
#pragma once

#include <QIcon>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "plushboxes/enums.h"
#include "plushboxes/gui.h"
#include "plushboxes/info.h"
#include "plushboxes/iplushbox.h"
#include "plushboxes/result.h"

namespace quill::plushboxes {

// The library's name and the description it is registered with.
inline constexpr const char* kLibraryName = "Plushboxes";
inline constexpr const char* kLibraryDescription =
    "Plushboxes - Show highly customizeable message boxes and input boxes.";

// A global class: its members are called without an instance.
class gPlushbox final {
  public:
    gPlushbox() = delete;

    // Shows a message box. Buttons holding a list (QStringList or
    // QVariantList) gives the captions; anything else the standard set of
    // Attributes. A modeless box answers pbAnswerPending at once. The error
    // is set (20001, "User pressed cancel.") only for a Cancel answer under
    // pbCancelRaiseError.
    static PlushboxResult<ePlushboxReturn> MsgBoxEx(
        const QString& Message, ePlushboxAttributes Attributes = pbInformation,
        const QString& Title = {}, const QIcon& hIcon = {}, QWidget* hWndParent = nullptr,
        ePlushboxPosition Position = pbCenterCenter, const QVariant& Buttons = {},
        std::int32_t Timeout = 0, std::int32_t Tag = 0,
        std::shared_ptr<iPlushboxParent> Notify = nullptr, bool IsModeless = false,
        std::shared_ptr<iPlushbox> SubstituteDialog = nullptr);

    // Shows an input box and gives the entered text; Cancel and the time-out
    // give the empty text.
    static PlushboxResult<QString> InputBoxEx(
        const QString& Message, ePlushboxAttributes Attributes = pbQuestion,
        const QString& Title = {}, const QString& Default = {}, const QIcon& hIcon = {},
        QWidget* hWndParent = nullptr, ePlushboxPosition Position = pbCenterCenter,
        const QVariant& Buttons = {}, std::int32_t Timeout = 0, std::int32_t Tag = 0,
        std::shared_ptr<iPlushboxParent> Notify = nullptr, bool IsModeless = false,
        std::shared_ptr<iPlushbox> SubstituteDialog = nullptr);

    // The process-wide look defaults; changes apply to boxes created later.
    static std::shared_ptr<cPlushboxGUI> PlushboxGUIDefaults();
};

}  // namespace quill::plushboxes
