#include "quorndesk/ui/startup.h"

#include "quorndesk/ui/frm_splash.h"

namespace quill::quorndesk::ui {

std::unique_ptr<frmMain> start(Program& program) {
    auto splash = std::make_unique<frmSplash>();
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents();

    auto main = std::make_unique<frmMain>(program);
    splash->close();
    splash.reset();
    main->show();
    if (!main->Init_Main()) {
        main->hide();
        return nullptr;
    }
    main->Setup_Status_Bar();
    main->Refresh_Statusbar();
    return main;
}

int run(QApplication& app, Program& program) {
    std::unique_ptr<frmMain> main = start(program);
    if (!main) {
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(true);
    return app.exec();
}

}  // namespace quill::quorndesk::ui
