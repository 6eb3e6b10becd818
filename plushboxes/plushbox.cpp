#include "plushboxes/plushbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "plushboxes/frm_msgbox.h"

namespace quill::plushboxes {

namespace {

// A modeless box of the library's own has no owner among the caller's
// objects until a notification hands it over; the library keeps it loaded
// until it has been answered, like any other open window.
class ModelessBoxes final {
  public:
    static ModelessBoxes& Instance() {
        static ModelessBoxes boxes;
        return boxes;
    }

    void Keep(const std::shared_ptr<frmMsgBox>& box) {
        if (registeredFor_ != QCoreApplication::instance()) {
            // Widgets must go while the application still exists.
            qAddPostRoutine([] { Instance().boxes_.clear(); });
            registeredFor_ = QCoreApplication::instance();
        }
        boxes_.push_back(box);
        frmMsgBox* raw = box.get();
        QObject::connect(raw, &frmMsgBox::Answered, raw,
                         [raw] { QTimer::singleShot(0, [raw] { Instance().Release(raw); }); });
    }

  private:
    void Release(const frmMsgBox* raw) {
        std::erase_if(boxes_,
                      [raw](const std::shared_ptr<frmMsgBox>& box) { return box.get() == raw; });
    }

    std::vector<std::shared_ptr<frmMsgBox>> boxes_;
    const QCoreApplication* registeredFor_ = nullptr;
};

struct ShowOutcome {
    PlushboxError error;
    ePlushboxReturn answer = static_cast<ePlushboxReturn>(0);
    QVariant returnValue;
};

ShowOutcome ShowProcedure(const std::shared_ptr<cPlushboxInfo>& info,
                          const std::shared_ptr<iPlushbox>& substitute, bool inputBox) {
    std::shared_ptr<frmMsgBox> own;
    std::shared_ptr<iPlushbox> dialog = substitute;
    if (!dialog) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            return {};  // no widgets without an application: nothing to show
        }
        own = frmMsgBox::Create();
        dialog = own;
    }
    dialog->Info(info);
    if (inputBox) {
        dialog->Info()->InputBox = true;
    }
    const PlushboxResult<ePlushboxReturn> shown = dialog->Show();
    const std::shared_ptr<cPlushboxInfo> answered = dialog->Info();
    ShowOutcome outcome{shown.Error, answered->Answer, answered->ReturnValue};
    if (own && answered->IsModeless && answered->Answer == pbAnswerPending) {
        ModelessBoxes::Instance().Keep(own);
    }
    return outcome;
}

std::shared_ptr<cPlushboxInfo> MakeInfo(const QString& Message, ePlushboxAttributes Attributes,
                                        const QString& Title, const QIcon& hIcon,
                                        QWidget* hWndParent, ePlushboxPosition Position,
                                        const QVariant& Buttons, std::int32_t Timeout,
                                        std::int32_t Tag, std::shared_ptr<iPlushboxParent> Notify,
                                        bool IsModeless) {
    auto info = std::make_shared<cPlushboxInfo>();
    info->Message = Message;
    info->Attributes = Attributes;
    info->Title = Title;
    info->hIcon = hIcon;
    info->hWndParent = hWndParent;
    info->Position = Position;
    info->Data = Buttons;
    info->Timeout = Timeout;
    info->Tag = Tag;
    info->IsModeless = IsModeless;
    info->Notify = std::move(Notify);
    return info;
}

}  // namespace

PlushboxResult<ePlushboxReturn> gPlushbox::MsgBoxEx(
    const QString& Message, ePlushboxAttributes Attributes, const QString& Title,
    const QIcon& hIcon, QWidget* hWndParent, ePlushboxPosition Position, const QVariant& Buttons,
    std::int32_t Timeout, std::int32_t Tag, std::shared_ptr<iPlushboxParent> Notify,
    bool IsModeless, std::shared_ptr<iPlushbox> SubstituteDialog) {
    const auto info = MakeInfo(Message, Attributes, Title, hIcon, hWndParent, Position, Buttons,
                               Timeout, Tag, std::move(Notify), IsModeless);
    const ShowOutcome outcome = ShowProcedure(info, SubstituteDialog, false);
    return {outcome.answer, outcome.error};
}

PlushboxResult<QString> gPlushbox::InputBoxEx(
    const QString& Message, ePlushboxAttributes Attributes, const QString& Title,
    const QString& Default, const QIcon& hIcon, QWidget* hWndParent, ePlushboxPosition Position,
    const QVariant& Buttons, std::int32_t Timeout, std::int32_t Tag,
    std::shared_ptr<iPlushboxParent> Notify, bool IsModeless,
    std::shared_ptr<iPlushbox> SubstituteDialog) {
    const auto info = MakeInfo(Message, Attributes, Title, hIcon, hWndParent, Position, Buttons,
                               Timeout, Tag, std::move(Notify), IsModeless);
    info->ReturnValue = Default;
    info->InputBox = true;
    const ShowOutcome outcome = ShowProcedure(info, SubstituteDialog, true);
    // A null value (Cancel, time-out) reads as the empty text.
    return {outcome.returnValue.isNull() ? QString() : outcome.returnValue.toString(),
            outcome.error};
}

std::shared_ptr<cPlushboxGUI> gPlushbox::PlushboxGUIDefaults() {
    static const std::shared_ptr<cPlushboxGUI> defaults = std::make_shared<cPlushboxGUI>();
    return defaults;
}

}  // namespace quill::plushboxes
