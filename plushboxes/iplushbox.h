// The dialog interface that the library's own window implements and that a
// caller may implement to supply a substitute dialog, and the interface of the
// caller's notification receiver.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "plushboxes/enums.h"
#include "plushboxes/gui.h"
#include "plushboxes/info.h"
#include "plushboxes/result.h"

namespace quill::plushboxes {

// Dialogs are held by shared pointers; a receiver that wants to keep a dialog
// past a notification takes Dialog.shared_from_this().
class iPlushbox : public std::enable_shared_from_this<iPlushbox> {
  public:
    virtual ~iPlushbox() = default;

    // Lays out, shows and (unless modeless) waits. The value is Info().Answer,
    // or 0 when a notification cancelled the box; the error is set only for a
    // Cancel answer under pbCancelRaiseError.
    virtual PlushboxResult<ePlushboxReturn> Show() = 0;
    virtual std::shared_ptr<cPlushboxGUI> GUI() const = 0;
    virtual std::shared_ptr<cPlushboxInfo> Info() const = 0;
    // Replaces the descriptor; null installs a new empty one.
    virtual void Info(std::shared_ptr<cPlushboxInfo> value) = 0;
    virtual QWidget* hwnd() const = 0;
    // The widget that shows the message.
    virtual QWidget* RichWnd() const = 0;
    // The height in pixels that the message last asked for.
    virtual std::int32_t RichRequestHeight() const = 0;
    // Brings a visible box to the front again; false when it is hidden.
    virtual bool ReActivate() = 0;
};

// Receiver of the three notifications. Exceptions thrown by these methods are
// caught and ignored by the box.
class iPlushboxParent {
  public:
    virtual ~iPlushboxParent() = default;

    // First thing in Show, before layout: Dialog.Info() and Dialog.GUI() may
    // still be changed. bCancel = true: nothing is shown, Show answers 0.
    virtual void QueryInfo(iPlushbox& Dialog, bool& bCancel) {}
    // After layout and positioning, just before the box appears; the box may
    // be moved through Dialog.hwnd(). bCancel = true: nothing is shown.
    virtual void WillShow(iPlushbox& Dialog, bool& bCancel) {}
    // After the box was answered (by a button or the time-out) and hidden.
    virtual void HasReturned(iPlushbox& Dialog) {}
};

// The name under which the notification interface is also known.
using iPlushboxNotify = iPlushboxParent;

}  // namespace quill::plushboxes
