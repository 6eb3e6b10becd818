#include "quorndesk/ui/program.h"

#include <algorithm>
#include <utility>

namespace quill::quorndesk::ui {

QMessageBox::StandardButton Prompts::message(QWidget* parent, QMessageBox::Icon icon,
                                             const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString Prompts::browse_folder(QWidget* owner, const QString& start, const QString& title) {
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

QString Prompts::open_file(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}

Program::Program(QString embedded_folder, QString program_folder, bool use_secret_store, Prompts& p)
    : vault(settings, use_secret_store),
      session(settings, vault, std::move(embedded_folder), std::move(program_folder)),
      prompts(p) {}

void Program::opened(QWidget* window) {
    std::erase_if(open_windows,
                  [window](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
    open_windows.emplace_back(window);
}

}  // namespace quill::quorndesk::ui
