// quillftp's commands on a connected client control, dispatched through one
// table. Each command works through the control's members alone.
#pragma once

#include <string>

#include "apps/quillftp/options.h"
#include "apps/quillftp/progress.h"
#include "ftpclient/control/ftp_client.h"

namespace quill::quillftp {

// What an address names, as the control read it from its URL property.
struct Target {
    std::string directory;  // relative to the login directory
    std::string file;       // the last name; empty for an address ending in "/"
};

// Routes the task events the control raises while quillftp pumps.
class TaskListener {
  public:
    virtual ~TaskListener() = default;
    virtual void task_run(std::int32_t id) = 0;
    virtual void task_end(std::int32_t id, std::int32_t error) = 0;
};

struct Context {
    const Options& options;
    FtpClient& client;
    const Target& target;
    std::string path;  // the address's remote path, relative to the login directory
    Progress& progress;
    TaskListener** tasks;  // where a command that starts tasks hangs its listener
};

struct Command {
    const char* name;
    std::size_t arguments;     // after the command word
    std::size_t url_argument;  // which argument is the URL (1-based)
    int (*run)(Context&);
};

// The command of this name, or null.
const Command* find_command(const std::string& name);

// The new name of a rename: a bare name stays in the source's folder, as
// with mv; a name with a "/" is taken as it stands.
std::string rename_target(const Target& source, const std::string& new_name);

}  // namespace quill::quillftp
