#include "quorndesk/ui/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace quill::quorndesk::ui {

double logical_dpi_x() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr && screen->logicalDotsPerInchX() > 0 ? screen->logicalDotsPerInchX()
                                                                  : 96.0;
}

double logical_dpi_y() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY()
                                                                  : 96.0;
}

int twips_x(int twips) {
    return static_cast<int>(std::lround(twips * logical_dpi_x() / kTwipsPerInch));
}

int twips_y(int twips) {
    return static_cast<int>(std::lround(twips * logical_dpi_y() / kTwipsPerInch));
}

int px_to_twips_x(int px) {
    return static_cast<int>(std::lround(px * kTwipsPerInch / logical_dpi_x()));
}

int px_to_twips_y(int px) {
    return static_cast<int>(std::lround(px * kTwipsPerInch / logical_dpi_y()));
}

void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips_x(left), twips_y(top), twips_x(width), twips_y(height));
}

}  // namespace quill::quorndesk::ui
