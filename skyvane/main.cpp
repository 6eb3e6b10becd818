// Skyvane, "Live Update": stops the store server, installs a waiting new
// server executable, and starts the server again.
#include <QApplication>

#include "skyvane/ui/frm_main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Skyvane");
    quill::skyvane::frmMain window(quill::skyvane::UpdateEnvironment::from_system());
    QObject::connect(&window, &quill::skyvane::frmMain::programEnded, &app,
                     [](int code) { QCoreApplication::exit(code); });
    window.show();
    return QApplication::exec();
}
