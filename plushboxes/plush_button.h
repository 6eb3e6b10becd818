// The push button of the boxes. The window hands it the look values by
// property name, so any button kind with these properties can take its place.
#pragma once

#include <QPushButton>
#include <cstdint>

namespace quill::plushboxes {

class PlushButton final : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int CaptionStyle READ captionStyle WRITE setCaptionStyle)
    Q_PROPERTY(uint BackColor READ backColor WRITE setBackColor)
    Q_PROPERTY(int ButtonStyle READ buttonStyle WRITE setButtonStyle)
    Q_PROPERTY(uint GradientColor READ gradientColor WRITE setGradientColor)
    Q_PROPERTY(int GradientMode READ gradientMode WRITE setGradientMode)
    Q_PROPERTY(bool ShowFocusRect READ showFocusRect WRITE setShowFocusRect)
    Q_PROPERTY(int FontStyle READ fontStyle WRITE setFontStyle)

  public:
    explicit PlushButton(QWidget* parent = nullptr);

    int captionStyle() const { return captionStyle_; }
    void setCaptionStyle(int value);
    uint backColor() const { return backColor_; }
    void setBackColor(uint value);
    int buttonStyle() const { return buttonStyle_; }
    void setButtonStyle(int value);
    uint gradientColor() const { return gradientColor_; }
    void setGradientColor(uint value);
    int gradientMode() const { return gradientMode_; }
    void setGradientMode(int value);
    bool showFocusRect() const { return showFocusRect_; }
    void setShowFocusRect(bool value);
    int fontStyle() const { return fontStyle_; }
    void setFontStyle(int value);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void ApplyFontStyle();

    int captionStyle_ = 0;
    uint backColor_ = 0x8000000Fu;
    int buttonStyle_ = 0;
    uint gradientColor_ = 0;
    int gradientMode_ = 0;
    bool showFocusRect_ = true;
    int fontStyle_ = 0;
    bool applyingFont_ = false;
};

}  // namespace quill::plushboxes
