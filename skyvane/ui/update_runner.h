// Runs the live update core on a worker thread so the window stays
// responsive while the server is stopped and the files are swapped, and
// reports back on the window's thread.
#pragma once

#include <QObject>
#include <thread>

#include "skyvane/core/live_update.h"

namespace quill::skyvane {

class UpdateRunner final : public QObject {
    Q_OBJECT
  public:
    explicit UpdateRunner(UpdateEnvironment env, QObject* parent = nullptr);
    // Waits for a run in progress: the swap is never cut off halfway.
    ~UpdateRunner() override;

    void start();
    bool isRunning() const { return running_; }
    const UpdateResult& result() const { return result_; }

  signals:
    void stepReached(int step);
    void finished();

  private:
    UpdateEnvironment env_;
    UpdateResult result_;
    bool running_ = false;
    std::thread worker_;
};

}  // namespace quill::skyvane
