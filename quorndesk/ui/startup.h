// The program's start-up sequence.
#pragma once

#include <QApplication>
#include <memory>

#include "quorndesk/ui/frm_main.h"
#include "quorndesk/ui/frm_sqlcommand.h"
#include "quorndesk/ui/program.h"

namespace quill::quorndesk::ui {

// Splash, main window, connection and status bar. The main window, or null
// when the connection failed and the program has ended.
std::unique_ptr<frmMain> start(Program& program);

// start() and then the event loop until the main window closes.
int run(QApplication& app, Program& program);

}  // namespace quill::quorndesk::ui
