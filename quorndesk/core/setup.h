// The connection diagnosis and the creation of a new database, in steps that
// the connection dialog's timer runs one after another so that it repaints in
// between. The dialog only shows what the steps report.
#pragma once

#include <QObject>
#include <QString>

#include "quorndesk/core/outcome.h"
#include "quorndesk/core/session.h"

namespace quill::quorndesk {

enum class SetupStage {
    Idle = 0,
    Diagnose = 1,   // is the server usable although the database is not?
    LogOnNew = 2,   // close the connection to "Master"
    OpenNew = 3,    // open the new database
    Structure = 4,  // run the structure script
    LoadData = 5,   // fill the lookup tables
    Finish = 6,     // close and tell the user
    Loading = 999,  // a load is under way; ticks do nothing
};

// "Idle", "Diagnose", ...: for traces.
const char* setup_stage_name(SetupStage stage);

// The data file name F + "Vantor_Data.mdf" and its log file name for the
// chosen folder F: a separator is added when F does not end with one ("\"
// when F is written with backslashes only, "/" otherwise).
QString folder_file(const QString& folder, const QString& name);

// True when the connection error shows that the server accepted the login
// but the database `Vantor` cannot be opened.
bool needs_database_setup(const QString& message);

class DatabaseSetup final : public QObject {
    Q_OBJECT
  public:
    // The structure script is read from program_folder/<backend>/ and the
    // lookup files from program_folder.
    explicit DatabaseSetup(Session& session, QObject* parent = nullptr);

    SetupStage stage() const { return stage_; }
    // The only place the stage changes.
    void set_stage(SetupStage next);

    // The setup button: creates the database in `folder`, then lets the
    // timer run the remaining steps. False (with `failed`) when it stops.
    bool begin(const QString& folder);

    // One timer tick: the action of the current stage. A tick that arrives
    // while one is running (a step may wait in a nested event loop, as the
    // secret store does) does nothing.
    void tick();

    // Stage 1's test: true when the server is NOT usable on "Master".
    bool Test_Master_Connection();
    bool Load_Structure_Script();
    bool Load_Initial_Data();

  signals:
    void message(const QString& text);
    void progress(int percent);
    // The step timer: run (with this interval in ms) or stop.
    void timerWanted(bool run, int interval_ms);
    // Stage 1 has decided.
    void diagnosed(bool server_usable);
    // The database is ready; the program ends after telling the user.
    void finished();
    // A step failed: the setup stopped there, and a database it had
    // created is gone again.
    void failed(const QString& error);

  private:
    void run_stage();
    void fail(const QString& error);
    // Removes the database this setup created; the error text of the step
    // that failed, with what became of the database.
    QString roll_back(const QString& error);
    void set_progress(int percent);

    Session& session_;
    SetupStage stage_ = SetupStage::Idle;
    // The setup created `Vantor` and has not finished yet: a failing step
    // removes it again, so that the next attempt starts from nothing.
    bool created_ = false;
    bool in_tick_ = false;
    int progress_ = 0;
};

}  // namespace quill::quorndesk
