#include "skyvane/ui/update_runner.h"

#include <QMetaObject>

namespace quill::skyvane {

UpdateRunner::UpdateRunner(UpdateEnvironment env, QObject* parent)
    : QObject(parent), env_(std::move(env)) {}

UpdateRunner::~UpdateRunner() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void UpdateRunner::start() {
    if (running_) {
        return;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    running_ = true;
    worker_ = std::thread([this] {
        LiveUpdate update(env_);
        UpdateResult r = update.Update_Exe([this](int step) {
            QMetaObject::invokeMethod(
                this, [this, step] { emit stepReached(step); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this,
            [this, r = std::move(r)] {
                result_ = r;
                running_ = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quill::skyvane
