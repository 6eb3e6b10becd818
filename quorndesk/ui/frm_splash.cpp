#include "quorndesk/ui/frm_splash.h"

#include <QDate>
#include <QPainter>
#include <QPixmap>

#include "quorndesk/core/version.h"
#include "quorndesk/ui/twips.h"

namespace quill::quorndesk::ui {
namespace {

// A drawn logo: the program's initial in a ring.
QPixmap logo(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x4e, 0x79));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setBrush(QColor(0xf2, 0xa9, 0x00));
    p.drawEllipse(QRectF(size * 0.12, size * 0.12, size * 0.76, size * 0.76));
    p.setPen(QColor(0x1f, 0x4e, 0x79));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(size / 2);
    p.setFont(f);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Q"));
    return pm;
}

}  // namespace

frmSplash::frmSplash(QWidget* parent)
    : QFrame(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      lblProductName(new QLabel(this)),
      lblVersion(new QLabel(this)),
      lblCopyright(new QLabel(this)),
      lblCompany(new QLabel(this)),
      lblWarning(new QLabel(this)),
      imgLogo(new QLabel(this)) {
    setObjectName(QStringLiteral("frmSplash"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Without a title bar, a line keeps the window apart from what is behind.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFixedSize(twips_x(7200), twips_y(3600));

    place(imgLogo, 360, 360, 1800, 1800);
    imgLogo->setPixmap(logo(twips_x(1800)));

    lblProductName->setObjectName(QStringLiteral("lblProductName"));
    lblProductName->setText(QLatin1String(kProgramTitle));
    QFont big = lblProductName->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    big.setBold(true);
    lblProductName->setFont(big);
    place(lblProductName, 2400, 360, 4560, 720);

    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setText(QStringLiteral("Version ") + version_text());
    place(lblVersion, 2400, 1140, 4560, 300);

    lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
    lblCopyright->setText(QStringLiteral("2000 - ") +
                          QString::number(QDate::currentDate().year()).rightJustified(4, u'0'));
    place(lblCopyright, 2400, 1500, 4560, 300);

    lblCompany->setObjectName(QStringLiteral("lblCompany"));
    lblCompany->setText(QStringLiteral("Store database administration"));
    place(lblCompany, 2400, 1860, 4560, 300);

    lblWarning->setObjectName(QStringLiteral("lblWarning"));
    lblWarning->setWordWrap(true);
    lblWarning->setText(
        QStringLiteral("This program is licensed for use on the store's own machines. "
                       "Copying or passing it on without permission is not allowed."));
    QFont small = lblWarning->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lblWarning->setFont(small);
    place(lblWarning, 360, 2520, 6480, 780);
}

}  // namespace quill::quorndesk::ui
