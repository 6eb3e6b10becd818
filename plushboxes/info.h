// cPlushboxInfo: what one box shows and what it answered.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "plushboxes/enums.h"

namespace quill::plushboxes {

class iPlushboxParent;

// A plain record of public fields. Boxes hand it out by reference (shared), so
// a notification receiver that changes it changes what the box shows.
class cPlushboxInfo final {
  public:
    QString Message;  // rich text (RTF) or plain text
    ePlushboxAttributes Attributes = pbOKOnly;
    QString Title;
    QIcon hIcon;                   // null icon = derive it from Attributes
    QPointer<QWidget> hWndParent;  // null = centre on the screen's work area
    ePlushboxPosition Position = pbCenterCenter;
    std::int32_t Timeout = 0;  // seconds; 0 or negative = never
    // Input box: the default text on entry; the entered text, or a null
    // variant when cancelled or timed out, on return.
    QVariant ReturnValue;
    std::int32_t Tag = 0;
    // Button captions when it holds a list (QStringList or QVariantList);
    // anything else selects the standard set of Attributes.
    QVariant Data;
    std::shared_ptr<iPlushboxParent> Notify;
    ePlushboxReturn Answer = static_cast<ePlushboxReturn>(0);
    bool IsModeless = false;
    bool InputBox = false;
    QString CheckBoxStatement;  // empty = no check box
    bool CheckBoxValue = false;
};

}  // namespace quill::plushboxes
