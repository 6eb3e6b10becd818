// Window geometry is designed in twips (1/1440 inch); the screen's logical
// resolution turns it into pixels.
#pragma once

#include <QRect>
#include <QWidget>

namespace quill::quorndesk::ui {

inline constexpr int kTwipsPerInch = 1440;

// Logical dots per inch of the primary screen (96 when there is none).
double logical_dpi_x();
double logical_dpi_y();

int twips_x(int twips);
int twips_y(int twips);
int px_to_twips_x(int px);
int px_to_twips_y(int px);

// Places `w` at a rectangle given in twips within its parent.
void place(QWidget* w, int left, int top, int width, int height);

}  // namespace quill::quorndesk::ui
