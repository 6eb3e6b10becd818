#include "plushboxes/plush_button.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "plushboxes/enums.h"
#include "plushboxes/gui.h"

namespace quill::plushboxes {

PlushButton::PlushButton(QWidget* parent) : QPushButton(parent) {}

void PlushButton::setCaptionStyle(int value) {
    captionStyle_ = value;
    update();
}

void PlushButton::setBackColor(uint value) {
    backColor_ = value;
    QPalette pal = palette();
    pal.setColor(QPalette::Button, ResolveColor(value));
    setPalette(pal);
}

void PlushButton::setButtonStyle(int value) {
    buttonStyle_ = value;
    setFlat(value == pbFlat);
    update();
}

void PlushButton::setGradientColor(uint value) {
    gradientColor_ = value;
    update();
}

void PlushButton::setGradientMode(int value) {
    gradientMode_ = value;
    update();
}

void PlushButton::setShowFocusRect(bool value) {
    showFocusRect_ = value;
    update();
}

void PlushButton::setFontStyle(int value) {
    fontStyle_ = value;
    ApplyFontStyle();
}

void PlushButton::changeEvent(QEvent* event) {
    // A font handed over later must keep the style the look asks for.
    if (event->type() == QEvent::FontChange && !applyingFont_) {
        ApplyFontStyle();
    }
    QPushButton::changeEvent(event);
}

void PlushButton::ApplyFontStyle() {
    if (fontStyle_ == pbPlainStyle) {
        return;
    }
    applyingFont_ = true;
    QFont f = font();
    f.setBold((fontStyle_ & pbBold) != 0);
    f.setItalic((fontStyle_ & pbItalic) != 0);
    f.setUnderline((fontStyle_ & pbUnderline) != 0);
    setFont(f);
    applyingFont_ = false;
}

void PlushButton::paintEvent(QPaintEvent* event) {
    if (gradientMode_ == pbNoGradient && captionStyle_ == pbDefault && showFocusRect_) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    if (gradientMode_ != pbNoGradient) {
        const QRect inner = rect().adjusted(3, 3, -3, -3);
        QPointF from = inner.topLeft();
        QPointF to = inner.topRight();
        if (gradientMode_ == pbRight2Left) {
            std::swap(from, to);
        } else if (gradientMode_ == pbTop2Bottom) {
            to = inner.bottomLeft();
        } else if (gradientMode_ == pbBottom2Top) {
            from = inner.bottomLeft();
            to = inner.topLeft();
        }
        QLinearGradient gradient(from, to);
        gradient.setColorAt(0, ResolveColor(backColor_));
        gradient.setColorAt(1, ResolveColor(gradientColor_));
        painter.fillRect(inner, gradient);
    }

    if (captionStyle_ == pbDefault) {
        painter.drawControl(QStyle::CE_PushButtonLabel, option);
    } else {
        // Sunken text has its light edge below right, raised text above left.
        const QRect textRect =
            style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
        const QPoint shift = captionStyle_ == pbSunken ? QPoint(1, 1) : QPoint(-1, -1);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(textRect.translated(shift), flags, option.text);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        painter.drawText(textRect, flags, option.text);
    }

    if (focused && showFocusRect_) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

}  // namespace quill::plushboxes
