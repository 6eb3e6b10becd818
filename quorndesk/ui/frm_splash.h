// The window shown while the program starts.
#pragma once

#include <QFrame>
#include <QLabel>

namespace quill::quorndesk::ui {

class frmSplash final : public QFrame {
    Q_OBJECT
  public:
    explicit frmSplash(QWidget* parent = nullptr);

    QLabel* lblProductName;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
    QLabel* lblWarning;
    QLabel* imgLogo;
};

}  // namespace quill::quorndesk::ui
