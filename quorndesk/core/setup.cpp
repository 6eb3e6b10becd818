#include "quorndesk/core/setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>

#include "quorndesk/core/initial_data.h"
#include "quorndesk/core/text.h"

Q_LOGGING_CATEGORY(lcSetup, "quorndesk.setup", QtWarningMsg)

namespace quill::quorndesk {
namespace {

constexpr int kStepIntervalMs = 1;
constexpr int kLoadIntervalMs = 1000;

// Percent of `done` out of `total`, where `total` grows when a file turns out
// longer than its size said (line breaks counted as two characters).
int percent_of(qint64& done, qint64& total, qint64 step) {
    done += step;
    if (done > total) {
        total = done;
    }
    return total > 0 ? static_cast<int>(done * 100 / total) : 0;
}

void pump_events(int times) {
    for (int i = 0; i < times; ++i) {
        QCoreApplication::processEvents();
    }
}

}  // namespace

const char* setup_stage_name(SetupStage stage) {
    switch (stage) {
        case SetupStage::Idle:
            return "Idle";
        case SetupStage::Diagnose:
            return "Diagnose";
        case SetupStage::LogOnNew:
            return "LogOnNew";
        case SetupStage::OpenNew:
            return "OpenNew";
        case SetupStage::Structure:
            return "Structure";
        case SetupStage::LoadData:
            return "LoadData";
        case SetupStage::Finish:
            return "Finish";
        case SetupStage::Loading:
            return "Loading";
    }
    return "?";
}

QString folder_file(const QString& folder, const QString& name) {
    if (folder.endsWith(u'\\') || folder.endsWith(u'/')) {
        return folder + name;
    }
    const bool windows = folder.contains(u'\\') && !folder.contains(u'/');
    return folder + (windows ? u'\\' : u'/') + name;
}

bool needs_database_setup(const QString& message) {
    const QString upper = message.toUpper();
    return upper.contains(u"CANNOT OPEN DATABASE") && upper.contains(u"VANTOR");
}

DatabaseSetup::DatabaseSetup(Session& session, QObject* parent)
    : QObject(parent), session_(session) {}

void DatabaseSetup::set_stage(SetupStage next) {
    if (next != stage_) {
        qCDebug(lcSetup) << "[" << setup_stage_name(stage_) << "] -> [" << setup_stage_name(next)
                         << "]";
    }
    stage_ = next;
}

void DatabaseSetup::fail(const QString& error) {
    set_stage(SetupStage::Idle);
    emit timerWanted(false, kStepIntervalMs);
    set_progress(0);
    emit failed(created_ ? roll_back(error) : error);
}

QString DatabaseSetup::roll_back(const QString& error) {
    created_ = false;
    session_.connection().close();
    const QString step_error = error;
    session_.DBMessage.clear();
    QString why;
    if (!session_.Open_Database(QStringLiteral("Master"))) {
        why = session_.DBMessage;
    } else {
        const Outcome dropped = session_.connection().drop_database(QStringLiteral("Vantor"));
        session_.connection().close();
        if (!dropped) {
            why = dropped.error();
        }
    }
    session_.DBMessage.clear();
    if (!why.isEmpty()) {
        return step_error + QStringLiteral("\nThe new database could not be removed: ") + why;
    }
    return step_error + QStringLiteral("\nThe new database was removed again.");
}

void DatabaseSetup::set_progress(int percent) {
    if (percent != progress_) {
        progress_ = percent;
        emit progress(percent);
    }
}

bool DatabaseSetup::Test_Master_Connection() {
    session_.DBMessage.clear();
    if (session_.Open_Database(QStringLiteral("Master"))) {
        session_.connection().close();
        return false;
    }
    return true;
}

bool DatabaseSetup::begin(const QString& folder) {
    emit message(QStringLiteral("Create Vantor Database"));
    session_.DBMessage.clear();
    if (!session_.Open_Database(QStringLiteral("Master"))) {
        fail(session_.DBMessage);
        return false;
    }
    const Outcome created = session_.connection().create_database(
        QStringLiteral("Vantor"), folder_file(folder, QStringLiteral("Vantor_Data.mdf")));
    if (!created) {
        session_.connection().close();
        fail(created.error());
        return false;
    }
    created_ = true;
    set_stage(SetupStage::LogOnNew);
    emit timerWanted(true, kStepIntervalMs);
    return true;
}

void DatabaseSetup::tick() {
    if (in_tick_) {
        return;
    }
    in_tick_ = true;
    run_stage();
    in_tick_ = false;
}

void DatabaseSetup::run_stage() {
    switch (stage_) {
        case SetupStage::Diagnose: {
            const bool unusable = Test_Master_Connection();
            set_stage(SetupStage::Idle);
            emit timerWanted(false, kStepIntervalMs);
            emit diagnosed(!unusable);
            return;
        }
        case SetupStage::LogOnNew:
            emit message(QStringLiteral("Log onto new Vantor database..."));
            session_.connection().close();
            set_stage(SetupStage::OpenNew);
            return;
        case SetupStage::OpenNew:
            if (!session_.Open_Database(QStringLiteral("Vantor"))) {
                fail(session_.DBMessage);
                return;
            }
            emit message(QStringLiteral("Load Vantor Initial Database Structure"));
            set_stage(SetupStage::Structure);
            return;
        case SetupStage::Structure:
            if (!Load_Structure_Script()) {
                return;
            }
            emit message(QStringLiteral("Vantor Initial Database Structure Loaded"));
            set_stage(SetupStage::LoadData);
            return;
        case SetupStage::LoadData:
            emit message(QStringLiteral("Processing Vantor Support Files..."));
            Load_Initial_Data();
            return;
        case SetupStage::Finish:
            created_ = false;
            session_.connection().close();
            set_stage(SetupStage::Idle);
            emit timerWanted(false, kStepIntervalMs);
            emit finished();
            return;
        case SetupStage::Idle:
        case SetupStage::Loading:
            return;
    }
}

bool DatabaseSetup::Load_Structure_Script() {
    const QString path = QDir(session_.program_folder())
                             .filePath(backend_id(session_.connection().kind()) + u'/' +
                                       QLatin1String(kStructureScript));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fail(QStringLiteral("Cannot open the structure script \"%1\": %2")
                 .arg(path, file.errorString()));
        return false;
    }
    qint64 total = file.size() + 1;
    qint64 done = 0;
    QTextStream in(&file);
    GoBatcher batcher;
    QString line;
    int batch_no = 0;
    const auto run = [this, &batch_no](const std::optional<QString>& batch) {
        if (!batch) {
            return true;
        }
        ++batch_no;
        const Outcome o = session_.connection().execute(*batch);
        if (!o) {
            fail(QStringLiteral("%1, batch %2: %3")
                     .arg(QLatin1String(kStructureScript))
                     .arg(batch_no)
                     .arg(o.error()));
        }
        return o.ok();
    };
    while (in.readLineInto(&line)) {
        set_progress(percent_of(done, total, line.size() + 2));
        if (!run(batcher.add_line(line))) {
            return false;
        }
    }
    if (!run(batcher.finish())) {
        return false;
    }
    set_progress(0);
    return true;
}

bool DatabaseSetup::Load_Initial_Data() {
    emit timerWanted(false, kLoadIntervalMs);
    set_stage(SetupStage::Loading);
    Connection& db = session_.connection();
    for (const QString& name : QString::fromLatin1(kDataFiles).split(u',')) {
        const auto lookup = lookup_file(name);
        if (!lookup) {
            continue;
        }
        const QString path = QDir(session_.program_folder()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            fail(QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()));
            return false;
        }
        qint64 total = file.size() + 1;
        qint64 done = 0;
        const QString table = QLatin1String(lookup->table);
        emit message(QStringLiteral("Loading Initial Values For Table : ") + table);
        pump_events(3);
        if (const Outcome o = db.truncate_table(table); !o) {
            fail(o.error());
            return false;
        }
        QTextStream in(&file);
        QString line;
        int line_no = 0;
        while (in.readLineInto(&line)) {
            ++line_no;
            if (line.trimmed().isEmpty()) {
                continue;
            }
            const auto record = parse_delimited_line(line);
            qint64 length = 2;
            for (const DelimitedValue& v : record) {
                length += v.text.size();
            }
            set_progress(percent_of(done, total, length));
            const BoundStatement st = lookup_insert(*lookup, record);
            if (!st.ok()) {
                fail(QStringLiteral("%1 (line %2)").arg(st.error).arg(line_no));
                return false;
            }
            if (const Outcome o = db.execute(st.sql, st.values); !o) {
                fail(QStringLiteral("%1, line %2: %3").arg(name).arg(line_no).arg(o.error()));
                return false;
            }
        }
    }
    set_stage(SetupStage::Finish);
    emit timerWanted(true, kStepIntervalMs);
    set_progress(0);
    return true;
}

}  // namespace quill::quorndesk
