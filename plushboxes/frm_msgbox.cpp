#include "plushboxes/frm_msgbox.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>
#include <cmath>

#include "plushboxes/plush_button.h"
#include "plushboxes/plushbox.h"
#include "plushboxes/rtf/rtf_document.h"
#include "plushboxes/rtf/rtf_reader.h"
#include "plushboxes/rules.h"

namespace quill::plushboxes {

namespace {

constexpr int kDesignedWidth = 3885 / rules::kTwipsPerPixel;
constexpr int kDesignedHeight = 2175 / rules::kTwipsPerPixel;
constexpr int kTickMs = 1000;
constexpr const char* kWindowFontName = "Tahoma";
constexpr double kWindowFontPoints = 8.25;
constexpr double kInputFontPoints = 9.75;
constexpr double kPrintHeaderPoints = 10;
constexpr int kIconPixels = 32;
constexpr const char* kDesignedCheckCaption = "Do not show this dialog again";

QFont WindowFont() {
    QFont font(QString::fromLatin1(kWindowFontName));
    font.setPointSizeF(kWindowFontPoints);
    return font;
}

// Notification receivers belong to the caller; whatever they throw stays with
// the box, which goes on as if they had returned.
template <class F>
void CallReceiver(F&& call) {
    try {
        call();
    } catch (...) {
    }
}

void SetIfPresent(QObject* object, const char* name, const QVariant& value) {
    if (object->metaObject()->indexOfProperty(name) >= 0) {
        object->setProperty(name, value);
    }
}

QPoint GlobalPos(const QMouseEvent* event) {
    return event->globalPosition().toPoint();
}

}  // namespace

std::shared_ptr<frmMsgBox> frmMsgBox::Create() {
    // A box may be released from inside one of its own signal handlers (a
    // receiver that drops the last reference in HasReturned); the widget then
    // goes at the next turn of the event loop.
    return std::shared_ptr<frmMsgBox>(new frmMsgBox, [](frmMsgBox* box) {
        if (QCoreApplication::instance() != nullptr) {
            box->hide();
            box->deleteLater();
        } else {
            delete box;
        }
    });
}

frmMsgBox::frmMsgBox()
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      info_(std::make_shared<cPlushboxInfo>()),
      gui_(gPlushbox::PlushboxGUIDefaults()->Clone()) {
    setObjectName(QStringLiteral("frmMsgBox"));
    setFont(WindowFont());
    resize(kDesignedWidth, kDesignedHeight);
    setAutoFillBackground(true);

    txtMessage_ = new QTextEdit(this);
    txtMessage_->setObjectName(QStringLiteral("txtMessage"));
    txtMessage_->setReadOnly(true);
    txtMessage_->setFrameShape(QFrame::NoFrame);
    txtMessage_->setFocusPolicy(Qt::NoFocus);
    txtMessage_->setTextInteractionFlags(Qt::NoTextInteraction);
    txtMessage_->setContextMenuPolicy(Qt::NoContextMenu);
    txtMessage_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtMessage_->viewport()->installEventFilter(this);
    txtMessage_->viewport()->setCursor(Qt::ArrowCursor);

    Picture1_ = new QLabel(this);
    Picture1_->setObjectName(QStringLiteral("Picture1"));
    Picture1_->setFixedSize(rules::kIconSize, rules::kIconSize);
    Picture1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1_->installEventFilter(this);

    txtInput_ = new QLineEdit(this);
    txtInput_->setObjectName(QStringLiteral("txtInput"));
    QFont inputFont(QString::fromLatin1(kWindowFontName));
    inputFont.setPointSizeF(kInputFontPoints);
    txtInput_->setFont(inputFont);
    txtInput_->installEventFilter(this);
    txtInput_->hide();
    connect(txtInput_, &QLineEdit::textEdited, this, &frmMsgBox::InputEdited);

    chk_ = new QCheckBox(QString::fromLatin1(kDesignedCheckCaption), this);
    chk_->setObjectName(QStringLiteral("chk"));
    chk_->installEventFilter(this);
    chk_->hide();

    lblAutoAnswer_ = new QLabel(this);
    lblAutoAnswer_->setObjectName(QStringLiteral("lblAutoAnswer"));
    lblAutoAnswer_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lblAutoAnswer_->setCursor(Qt::WhatsThisCursor);
    lblAutoAnswer_->setToolTip(QStringLiteral("Double-click to halt the countdown."));
    lblAutoAnswer_->installEventFilter(this);
    lblAutoAnswer_->hide();

    fra1_ = new QFrame(this);
    fra1_->setObjectName(QStringLiteral("fra1"));
    fra1_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    fra1_->installEventFilter(this);

    fra0_ = new QFrame(this);
    fra0_->setObjectName(QStringLiteral("fra0"));
    fra0_->setFrameShape(QFrame::NoFrame);
    fra0_->installEventFilter(this);

    mnu_ = new QMenu(this);
    mnu_->setObjectName(QStringLiteral("mnu"));
    mnuCopy_ = mnu_->addAction(QStringLiteral("&Copy Message"), this, &frmMsgBox::CopyMessage);
    mnuPrint_ = mnu_->addAction(QStringLiteral("&Print Message"), this,
                                qOverload<>(&frmMsgBox::PrintMessage));

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &frmMsgBox::Tick);
}

frmMsgBox::~frmMsgBox() = default;

void frmMsgBox::Info(std::shared_ptr<cPlushboxInfo> value) {
    info_ = value ? std::move(value) : std::make_shared<cPlushboxInfo>();
}

QWidget* frmMsgBox::RichWnd() const {
    return txtMessage_;
}

QPushButton* frmMsgBox::Button(int index) const {
    if (index < 0 || index >= ButtonCount()) {
        return nullptr;
    }
    return cmdButton_[static_cast<std::size_t>(index)];
}

QPushButton* frmMsgBox::CancelButton() const {
    return Button(cancelNumber_ - 1);
}

bool frmMsgBox::ReActivate() {
    if (!isVisible()) {
        return false;
    }
    raise();
    activateWindow();
    return true;
}

PlushboxResult<ePlushboxReturn> frmMsgBox::Show() {
    // Whoever holds the box may let go of it while it waits.
    const std::shared_ptr<iPlushbox> keepAlive = weak_from_this().lock();
    if (info_->Notify) {
        bool cancel = false;
        const auto notify = info_->Notify;
        CallReceiver([&] { notify->QueryInfo(*this, cancel); });
        if (cancel) {
            return {};
        }
    }
    rtf::LoadMessage(*txtMessage_->document(), info_->Message, WindowFont());
    ApplyLook();
    Layout();
    Position();
    if (info_->Notify) {
        bool cancel = false;
        const auto notify = info_->Notify;
        CallReceiver([&] { notify->WillShow(*this, cancel); });
        if (cancel) {
            return {};
        }
    }
    if (seconds_ > 0) {
        timer_.start();
    }
    if (HasFlag(info_->Attributes, pbTopMost)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    if (HasFlag(info_->Attributes, pbBeep)) {
        QApplication::beep();
    }
    if (info_->InputBox) {
        txtInput_->setFocus();
    } else if (QPushButton* first = Button(std::max(defaultNumber_, 1) - 1)) {
        first->setFocus();
    }
    if (info_->IsModeless) {
        info_->Answer = pbAnswerPending;
        setModal(false);
        show();
        raise();
        activateWindow();
        return {pbAnswerPending, {}};
    }
    exec();
    const std::shared_ptr<cPlushboxInfo> info = info_;
    PlushboxResult<ePlushboxReturn> result{info->Answer, {}};
    if (info->Answer == pbCancel && HasFlag(info->Attributes, pbCancelRaiseError)) {
        result.Error = PlushboxError::UserPressedCancel();
    }
    return result;
}

void frmMsgBox::ApplyLook() {
    const cPlushboxGUI& gui = *gui_;
    if (gui.InputFont) {
        txtInput_->setFont(*gui.InputFont);
    }
    BuildButtons();
    for (PlushButton* button : cmdButton_) {
        if (gui.ButtonFont) {
            button->setFont(*gui.ButtonFont);
        }
        SetIfPresent(button, "CaptionStyle", static_cast<int>(gui.CaptionEffect));
        SetIfPresent(button, "BackColor", static_cast<uint>(gui.BackColor));
        SetIfPresent(button, "ButtonStyle", static_cast<int>(gui.ButtonDrawStyle));
        SetIfPresent(button, "GradientColor", static_cast<uint>(gui.GradientColor));
        SetIfPresent(button, "GradientMode", static_cast<int>(gui.GradientType));
        SetIfPresent(button, "ShowFocusRect", gui.ShowFocusRect);
        SetIfPresent(button, "FontStyle", static_cast<int>(gui.FontStyle));
    }
    const QColor back = ResolveColor(gui.BackColor);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, back);
    setPalette(pal);
    QPalette messagePal = txtMessage_->palette();
    messagePal.setColor(QPalette::Base, back);
    txtMessage_->setPalette(messagePal);
    // The input keeps the system's colours rather than inheriting the box's.
    txtInput_->setPalette(QApplication::palette(txtInput_));
    fra1_->setVisible(gui.ShowDivider);
}

void frmMsgBox::BuildButtons() {
    captions_ = rules::ButtonCaptions(*info_);
    const int n = static_cast<int>(captions_.size());
    while (static_cast<int>(cmdButton_.size()) > n) {
        delete cmdButton_.back();
        cmdButton_.pop_back();
    }
    while (static_cast<int>(cmdButton_.size()) < n) {
        auto* button = new PlushButton(fra0_);
        const int index = static_cast<int>(cmdButton_.size());
        button->setObjectName(QStringLiteral("cmdButton%1").arg(index));
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, index] { Press(index); });
        cmdButton_.push_back(button);
    }
    const int frameWidth = rules::ButtonsFrameWidthPx(n);
    fra0_->resize(frameWidth, rules::ButtonHeightPx());
    minWidth_ = frameWidth + rules::kButtonsMinWidthPad;

    defaultNumber_ = rules::DefaultButtonNumber(info_->Attributes, n);
    cancelNumber_ = rules::CancelButtonNumber(info_->Attributes, n);
    for (int i = 0; i < n; ++i) {
        PlushButton* button = cmdButton_[static_cast<std::size_t>(i)];
        button->setText(captions_[i]);
        button->setAutoDefault(true);
        button->setDefault(i + 1 == defaultNumber_);
        button->setEnabled(true);
        const int left = static_cast<int>(std::lround(
            static_cast<double>(i * (rules::kButtonWidthTwips + rules::kButtonGapTwips)) /
            rules::kTwipsPerPixel));
        button->setGeometry(left, 0, rules::ButtonWidthPx(), rules::ButtonHeightPx());
        button->show();
    }
    // Tab order starts at the default button (the first when there is none)
    // and wraps around; an input box puts its text field first.
    const int start = std::max(defaultNumber_, 1) - 1;
    QWidget* previous = info_->InputBox ? static_cast<QWidget*>(txtInput_) : nullptr;
    for (int k = 0; k < n; ++k) {
        QWidget* button = cmdButton_[static_cast<std::size_t>((start + k) % n)];
        if (previous != nullptr) {
            setTabOrder(previous, button);
        }
        previous = button;
    }
    if (previous != nullptr) {
        setTabOrder(previous, chk_);
    }
}

void frmMsgBox::BuildIcon() {
    QIcon icon = info_->hIcon;
    if (icon.isNull()) {
        QStyle::StandardPixmap stock = QStyle::SP_CustomBase;
        switch (rules::StockIconFor(info_->Attributes)) {
            case rules::StockIcon::Error:
                stock = QStyle::SP_MessageBoxCritical;
                break;
            case rules::StockIcon::Warning:
                stock = QStyle::SP_MessageBoxWarning;
                break;
            case rules::StockIcon::Question:
                stock = QStyle::SP_MessageBoxQuestion;
                break;
            case rules::StockIcon::Information:
                stock = QStyle::SP_MessageBoxInformation;
                break;
            case rules::StockIcon::None:
                break;
        }
        if (stock != QStyle::SP_CustomBase) {
            icon = style()->standardIcon(stock, nullptr, this);
        }
    }
    if (icon.isNull()) {
        Picture1_->clear();
        Picture1_->hide();
        Picture1_->move(-Picture1_->width(), Picture1_->y());
        return;
    }
    Picture1_->setPixmap(icon.pixmap(kIconPixels, kIconPixels));
    Picture1_->move(rules::kIconLeft, Picture1_->y());
    Picture1_->show();
}

int frmMsgBox::MeasureHeight(int width) {
    probe_->setTextWidth(std::max(width, 1));
    richRequestHeight_ = static_cast<int>(std::ceil(probe_->size().height()));
    return richRequestHeight_;
}

void frmMsgBox::Layout() {
    BuildIcon();
    seconds_ = std::max(info_->Timeout, 0);
    int extra = 0;

    if (seconds_ >= 1 && !HasFlag(info_->Attributes, pbHideTimeOutCountdown)) {
        lblAutoAnswer_->setText(rules::CountdownText(seconds_));
        lblAutoAnswer_->show();
        extra += lblAutoAnswer_->sizeHint().height() + rules::kRowGap;
    } else {
        lblAutoAnswer_->clear();
        lblAutoAnswer_->hide();
    }

    if (info_->InputBox) {
        // Not a user change: textEdited does not fire for it.
        txtInput_->setText(info_->ReturnValue.toString());
        txtInput_->selectAll();
        txtInput_->show();
        extra += txtInput_->sizeHint().height() + rules::kRowGap;
    } else {
        txtInput_->hide();
    }

    if (!info_->CheckBoxStatement.isEmpty()) {
        chk_->setText(info_->CheckBoxStatement);
        chk_->setChecked(info_->CheckBoxValue);
        chk_->show();
        extra += chk_->sizeHint().height() + rules::kRowGap;
    } else {
        chk_->hide();
    }

    QScreen* screen = nullptr;
    if (info_->hWndParent) {
        screen = info_->hWndParent->screen();
    }
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect screenRect = screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
    const QRect workArea = screen != nullptr ? screen->availableGeometry() : screenRect;

    if (extra > 0) {
        extra += rules::kRowsBottomPad;
    }
    probe_.reset(txtMessage_->document()->clone());
    rules::LayoutInput input;
    input.iconShown = Picture1_->x() > 0;
    input.extraHeight = extra;
    // The countdown and the check box are not cut off in a narrow box.
    const int rowMargin = input.iconShown ? rules::kLeftMarginWithIcon : rules::kLeftMarginNoIcon;
    if (lblAutoAnswer_->isVisibleTo(this)) {
        input.rowsMinWidth = lblAutoAnswer_->sizeHint().width() + 2 * rowMargin;
    }
    if (chk_->isVisibleTo(this)) {
        input.rowsMinWidth = std::max(input.rowsMinWidth,
                                      rowMargin + chk_->sizeHint().width() + rules::kRightMargin);
    }
    input.buttonsMinWidth = minWidth_;
    input.screenWidth = screenRect.width();
    input.workArea = workArea;
    input.scrollBarWidth = txtMessage_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const rules::LayoutResult layout =
        rules::ComputeLayout(input, [this](int width) { return MeasureHeight(width); });
    probe_.reset();
    // A message cut to the work area scrolls; deciding the scroll bar up front
    // keeps the text wrapped at one width from top to bottom.
    txtMessage_->setVerticalScrollBarPolicy(layout.heightCut ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);

    const int width = layout.windowWidth;
    const int height = layout.windowHeight;
    const int margin = layout.leftMargin;
    chk_->resize(width - margin, chk_->sizeHint().height());
    Picture1_->move(
        Picture1_->x(),
        std::clamp(static_cast<int>(std::lround(height * 0.2)), rules::kCaptionBarHeight,
                   std::max(rules::kCaptionBarHeight, height - rules::kDividerFromBottom)));
    txtMessage_->setGeometry(margin, rules::kMessageTop, layout.textWidth, layout.textHeight);
    // The wrap width is set outright: a widget that is not shown yet would lay
    // the top of a long message out before its scroll bar takes its room.
    const int scrollBar =
        layout.heightCut ? txtMessage_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    txtMessage_->setLineWrapMode(QTextEdit::FixedPixelWidth);
    txtMessage_->setLineWrapColumnOrWidth(std::max(1, layout.textWidth - scrollBar));
    fra1_->setGeometry(-rules::kDividerOverhang, height - rules::kDividerFromBottom,
                       width + 5 * rules::kDividerOverhang, rules::kDividerHeight);
    fra0_->move(width / 2 - fra0_->width() / 2 - 2, height - rules::kButtonsFromBottom);
    setFixedSize(width, height);

    int y = layout.textHeight + rules::kRowsFromMessageBottom;
    if (info_->InputBox) {
        txtInput_->setGeometry(margin, layout.textHeight + rules::kInputFromMessageBottom,
                               width - margin - rules::kRightMargin,
                               txtInput_->sizeHint().height());
        y += txtInput_->height() + rules::kRowGap;
    }
    if (lblAutoAnswer_->isVisibleTo(this)) {
        lblAutoAnswer_->setGeometry(margin, y + 2, width - 2 * margin,
                                    lblAutoAnswer_->sizeHint().height());
        y += lblAutoAnswer_->height() + rules::kRowGap;
    }
    chk_->move(margin, y + 2);

    if (HasFlag(info_->Attributes, pbDisallowBlankInput) && info_->InputBox) {
        if (QPushButton* first = Button(0)) {
            first->setEnabled(!txtInput_->text().isEmpty());
        }
    }
    fra0_->raise();
    // The message shows from its start, whatever measuring did to the view.
    txtMessage_->moveCursor(QTextCursor::Start);
    txtMessage_->verticalScrollBar()->setValue(0);
}

void frmMsgBox::Position() {
    QWidget* parent = info_->hWndParent.data();
    if (parent != nullptr && parent->isWindow() == false) {
        parent = parent->window();
    }
    if (parent != nullptr) {
        QScreen* screen = parent->screen();
        const QRect workArea =
            screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
        move(rules::PlaceAgainstParent(parent->frameGeometry(), frameGeometry(), info_->Position,
                                       workArea));
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    move(rules::CenterInWorkArea(size(), workArea));
}

void frmMsgBox::Tick() {
    --seconds_;
    if (!lblAutoAnswer_->text().isEmpty()) {
        lblAutoAnswer_->setText(rules::CountdownText(seconds_));
        lblAutoAnswer_->repaint();
    }
    if (seconds_ <= 0) {
        info_->Answer = pbAutoAnswer;
        if (info_->InputBox) {
            info_->ReturnValue = QVariant();
        }
        Finish();
    }
}

void frmMsgBox::Press(int index) {
    if (index < 0 || index >= captions_.size() || !isVisible()) {
        return;
    }
    const ePlushboxReturn answer = rules::AnswerForCaption(captions_[index], index);
    info_->Answer = answer;
    if (info_->InputBox) {
        info_->ReturnValue = answer == pbCancel ? QVariant() : QVariant(txtInput_->text());
    }
    Finish();
}

void frmMsgBox::Finish() {
    const std::shared_ptr<iPlushbox> keepAlive = weak_from_this().lock();
    hide();
    timer_.stop();
    if (!chk_->text().isEmpty()) {
        info_->CheckBoxValue = chk_->isChecked();
    }
    if (info_->Notify) {
        const auto notify = info_->Notify;
        CallReceiver([&] { notify->HasReturned(*this); });
    }
    txtMessage_->clear();
    emit Answered();
}

void frmMsgBox::HaltCountdown() {
    lblAutoAnswer_->hide();
    timer_.stop();
}

void frmMsgBox::InputEdited(const QString& text) {
    if (timer_.isActive()) {
        HaltCountdown();
    }
    if (HasFlag(info_->Attributes, pbDisallowBlankInput)) {
        if (QPushButton* first = Button(0)) {
            first->setEnabled(!text.isEmpty());
        }
    }
}

void frmMsgBox::reject() {
    // Escape and close requests act through the cancel button only.
    if (QPushButton* cancel = CancelButton(); cancel != nullptr && cancel->isEnabled()) {
        cancel->click();
    }
}

void frmMsgBox::ScrollMessage(int action) {
    QScrollBar* bar = txtMessage_->verticalScrollBar();
    bar->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
}

bool frmMsgBox::HandleKey(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            const bool up =
                event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
            ScrollMessage(up ? QAbstractSlider::SliderSingleStepSub
                             : QAbstractSlider::SliderSingleStepAdd);
            return false;  // focus still moves
        }
        case Qt::Key_PageUp:
            ScrollMessage(QAbstractSlider::SliderPageStepSub);
            return true;
        case Qt::Key_PageDown:
            ScrollMessage(QAbstractSlider::SliderPageStepAdd);
            return true;
        case Qt::Key_End:
            ScrollMessage(QAbstractSlider::SliderToMaximum);
            return true;
        case Qt::Key_Home:
            ScrollMessage(QAbstractSlider::SliderToMinimum);
            return true;
        case Qt::Key_Up:
            ScrollMessage(QAbstractSlider::SliderSingleStepSub);
            return true;
        case Qt::Key_Down:
            ScrollMessage(QAbstractSlider::SliderSingleStepAdd);
            return true;
        default:
            break;
    }
    const int key = event->key();
    const bool letterOrDigit =
        (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
    if (!info_->InputBox && letterOrDigit &&
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        const int index = rules::AccessKeyButton(captions_, QChar(key));
        if (index >= 0) {
            if (QPushButton* button = Button(index); button != nullptr && button->isEnabled()) {
                button->click();
            }
            return true;
        }
    }
    return false;
}

void frmMsgBox::keyPressEvent(QKeyEvent* event) {
    if (HandleKey(event)) {
        return;
    }
    QDialog::keyPressEvent(event);
}

bool frmMsgBox::HandleMouse(QWidget* source, QEvent* event) {
    const bool fromMessage = source == txtMessage_->viewport();
    const bool dragSource = source == this || source == fra0_ || source == fra1_ ||
                            source == Picture1_ || source == lblAutoAnswer_ || fromMessage;
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::RightButton) {
                mnu_->popup(GlobalPos(mouse));
                return true;
            }
            if (mouse->button() == Qt::LeftButton && dragSource) {
                if (!HasFlag(info_->Attributes, pbDisallowMove)) {
                    QWindow* window = windowHandle();
                    if (window == nullptr || !window->startSystemMove()) {
                        dragging_ = true;
                        dragOffset_ = GlobalPos(mouse) - pos();
                    }
                }
                return true;
            }
            return fromMessage;
        case QEvent::MouseMove:
            if (dragging_) {
                move(GlobalPos(mouse) - dragOffset_);
                return true;
            }
            return fromMessage;
        case QEvent::MouseButtonRelease:
            if (dragging_ && mouse->button() == Qt::LeftButton) {
                dragging_ = false;
                return true;
            }
            return fromMessage;
        case QEvent::MouseButtonDblClick:
            if (source == lblAutoAnswer_ && mouse->button() == Qt::LeftButton) {
                HaltCountdown();
                return true;
            }
            return fromMessage || dragSource;
        default:
            return false;
    }
}

bool frmMsgBox::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::KeyPress:
            return HandleKey(static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (widget != nullptr) {
                // Buttons and the check box keep their left button for themselves.
                const bool own =
                    widget->parentWidget() == fra0_ || widget == chk_ || widget == txtInput_;
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (own && !(event->type() == QEvent::MouseButtonPress &&
                             mouse->button() == Qt::RightButton && widget != txtInput_)) {
                    return false;
                }
                return HandleMouse(widget, event);
            }
            return false;
        case QEvent::ContextMenu:
            return widget == txtMessage_->viewport();
        case QEvent::FocusIn:
            if (auto* button = qobject_cast<QPushButton*>(watched)) {
                lastFocusButton_ = button;
            }
            return false;
        default:
            return QDialog::eventFilter(watched, event);
    }
}

void frmMsgBox::mousePressEvent(QMouseEvent* event) {
    if (!HandleMouse(this, event)) {
        QDialog::mousePressEvent(event);
    }
}

void frmMsgBox::mouseMoveEvent(QMouseEvent* event) {
    if (!HandleMouse(this, event)) {
        QDialog::mouseMoveEvent(event);
    }
}

void frmMsgBox::mouseReleaseEvent(QMouseEvent* event) {
    if (!HandleMouse(this, event)) {
        QDialog::mouseReleaseEvent(event);
    }
}

void frmMsgBox::wheelEvent(QWheelEvent* event) {
    QCoreApplication::sendEvent(txtMessage_->verticalScrollBar(), event);
}

void frmMsgBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        setWindowTitle(info_->Title);
        update();
        if (isActiveWindow() && info_->InputBox && txtInput_->isVisible()) {
            txtInput_->selectAll();
            txtInput_->setFocus();
        }
    }
    QDialog::changeEvent(event);
}

void frmMsgBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const bool active = isActiveWindow();
    const QRect bar(0, 0, width(), rules::kCaptionBarHeight);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    const QPalette& pal = palette();
    const QColor start =
        pal.color(active ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    gradient.setColorAt(0, active ? start : QColor(128, 128, 128));
    gradient.setColorAt(1, active ? start.lighter(160) : QColor(192, 192, 192));
    painter.fillRect(bar, gradient);
    QFont titleFont = font();
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(active ? QColor(Qt::white) : QColor(224, 224, 224));
    const QRect textRect = bar.adjusted(4, 0, -4, 0);
    painter.drawText(
        textRect, Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(info_->Title, Qt::ElideRight, textRect.width()));
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void frmMsgBox::CopyMessage() {
    txtMessage_->setUpdatesEnabled(false);
    txtMessage_->selectAll();
    txtMessage_->copy();
    // Rich text keeps its own form on the clipboard beside the plain and HTML ones.
    if (rtf::LooksLikeRtf(info_->Message)) {
        if (const QMimeData* copied = QGuiApplication::clipboard()->mimeData()) {
            auto mime = std::make_unique<QMimeData>();
            for (const QString& format : copied->formats()) {
                mime->setData(format, copied->data(format));
            }
            mime->setData(QStringLiteral("text/rtf"), info_->Message.toUtf8());
            QGuiApplication::clipboard()->setMimeData(mime.release());  // the clipboard owns it
        }
    }
    QTextCursor cursor = txtMessage_->textCursor();
    cursor.movePosition(QTextCursor::Start);
    txtMessage_->setTextCursor(cursor);
    txtMessage_->setUpdatesEnabled(true);
    txtMessage_->update();
}

bool frmMsgBox::PrintMessage(QPrinter& printer) {
    txtMessage_->setUpdatesEnabled(false);
    // The header goes into a copy, so the box keeps showing the message as it was.
    std::unique_ptr<QTextDocument> copy(txtMessage_->document()->clone());
    QTextCursor cursor(copy.get());
    cursor.movePosition(QTextCursor::Start);
    const QTextBlockFormat originalBlock = cursor.blockFormat();
    const QTextCharFormat originalChar = cursor.charFormat();

    QTextBlockFormat headerBlock;
    headerBlock.setAlignment(Qt::AlignLeft);
    QTextCharFormat headerChar;
    headerChar.setFontFamilies({QString::fromLatin1(kWindowFontName)});
    headerChar.setFontPointSize(kPrintHeaderPoints);
    headerChar.setFontWeight(QFont::Bold);
    headerChar.setForeground(QColor(Qt::black));
    headerChar.setFontItalic(false);
    headerChar.setFontStrikeOut(false);
    headerChar.setFontUnderline(false);

    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp =
        rules::PrintedStamp(now.date().year(), now.date().month(), now.date().day(),
                            now.time().hour(), now.time().minute());
    cursor.setBlockFormat(headerBlock);
    cursor.insertText(QStringLiteral("Title:    ") + info_->Title, headerChar);
    cursor.insertBlock(headerBlock, headerChar);
    cursor.insertText(QStringLiteral("Printed: ") + stamp, headerChar);
    cursor.insertBlock(headerBlock, headerChar);
    cursor.insertBlock(headerBlock, headerChar);
    cursor.insertBlock(originalBlock, originalChar);

    bool ok = printer.isValid();
    if (ok) {
        copy->print(&printer);
        ok = printer.printerState() != QPrinter::Error &&
             printer.printerState() != QPrinter::Aborted;
        if (!ok) {
            printer.abort();
        }
    }
    txtMessage_->setUpdatesEnabled(true);
    txtMessage_->update();
    return ok;
}

void frmMsgBox::PrintMessage() {
    QPrinter printer(QPrinter::HighResolution);
    if (QPrinterInfo::defaultPrinter().isNull()) {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Print Message"),
                                                          QStringLiteral("message.pdf"),
                                                          QStringLiteral("PDF files (*.pdf)"));
        if (file.isEmpty()) {
            return;
        }
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
    }
    PrintMessage(printer);
}

}  // namespace quill::plushboxes
