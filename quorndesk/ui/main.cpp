// Quorndesk: the store database tool.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include "quorndesk/core/version.h"
#include "quorndesk/ui/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QLatin1String(quill::quorndesk::kProgramTitle));
    QApplication::setApplicationVersion(quill::quorndesk::version_text());
    // The embedded databases live in the user's data folder unless the data
    // source names another.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/Quorndesk");
    quill::quorndesk::ui::Prompts prompts;
    quill::quorndesk::ui::Program program(data, QCoreApplication::applicationDirPath(), true,
                                          prompts);
    return quill::quorndesk::ui::run(app, program);
}
