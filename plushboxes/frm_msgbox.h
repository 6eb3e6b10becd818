// frmMsgBox: the library's own message and input box window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <vector>

#include "plushboxes/iplushbox.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPrinter;
class QPushButton;
class QTextEdit;

namespace quill::plushboxes {

class PlushButton;

class frmMsgBox final : public QDialog, public iPlushbox {
    Q_OBJECT

  public:
    // Boxes live in shared pointers; a QApplication must exist.
    static std::shared_ptr<frmMsgBox> Create();
    frmMsgBox();
    ~frmMsgBox() override;

    // iPlushbox
    PlushboxResult<ePlushboxReturn> Show() override;
    std::shared_ptr<cPlushboxGUI> GUI() const override { return gui_; }
    std::shared_ptr<cPlushboxInfo> Info() const override { return info_; }
    void Info(std::shared_ptr<cPlushboxInfo> value) override;
    QWidget* hwnd() const override { return const_cast<frmMsgBox*>(this); }
    QWidget* RichWnd() const override;
    std::int32_t RichRequestHeight() const override { return richRequestHeight_; }
    bool ReActivate() override;

    // The two commands of the context menu.
    void CopyMessage();
    // Prints to the default printer, or, where the machine has none, asks for a
    // PDF file to print to. Prints nothing when the user declines.
    void PrintMessage();
    // Prints the message with its header to an already set-up printer (a real
    // one, or a PDF file). False when the job could not be started.
    bool PrintMessage(QPrinter& printer);

    // Stops the countdown and hides its text; the box then waits for a button.
    void HaltCountdown();
    int RemainingSeconds() const { return seconds_; }
    int ButtonCount() const { return static_cast<int>(cmdButton_.size()); }
    QPushButton* Button(int index) const;
    QMenu* ContextMenu() const { return mnu_; }

  signals:
    // After a button or the time-out answered the box and HasReturned ran.
    void Answered();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

  private:
    void ApplyLook();
    void BuildButtons();
    void BuildIcon();
    void Layout();
    void Position();
    void Tick();
    void Press(int index);
    void Finish();
    void InputEdited(const QString& text);
    bool HandleKey(QKeyEvent* event);
    bool HandleMouse(QWidget* source, QEvent* event);
    void ScrollMessage(int action);
    int MeasureHeight(int width);
    QPushButton* CancelButton() const;

    std::shared_ptr<cPlushboxInfo> info_;
    std::shared_ptr<cPlushboxGUI> gui_;

    QTextEdit* txtMessage_ = nullptr;
    QLabel* Picture1_ = nullptr;
    QLineEdit* txtInput_ = nullptr;
    QCheckBox* chk_ = nullptr;
    QLabel* lblAutoAnswer_ = nullptr;
    QFrame* fra0_ = nullptr;  // holds the buttons
    QFrame* fra1_ = nullptr;  // the divider above them
    std::vector<PlushButton*> cmdButton_;
    QMenu* mnu_ = nullptr;
    QAction* mnuCopy_ = nullptr;
    QAction* mnuPrint_ = nullptr;

    QTimer timer_;
    QStringList captions_;
    std::unique_ptr<QTextDocument> probe_;  // a copy of the message used for measuring
    int seconds_ = 0;
    int minWidth_ = 0;
    int richRequestHeight_ = 0;
    int defaultNumber_ = 0;
    int cancelNumber_ = 0;
    QPointer<QPushButton> lastFocusButton_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace quill::plushboxes
