// Tracing through the optional trace module: finding and loading it, the
// version check, starting and stopping a trace. While a trace runs the
// module observes every socket call and the secure channel's buffers through
// the foundation's trace hooks; passwords and account texts never reach it.
//
// The module is looked for only at an absolute path: the one configured with
// set_trace_module_path, else the install path. Never through the library
// search path or the current directory. Without a module tracing is off and
// the hooks cost one pointer test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill::net {

// The absolute path where the installed module lives.
std::string trace_module_install_path();

// Uses this absolute path instead of the install path from the next load on.
// A relative path is refused (false) and changes nothing; an empty one goes
// back to the install path.
bool set_trace_module_path(std::string_view path);

// Starts tracing into file with the given flags (ftpTrace* values). Loads
// and checks the module on first use. Returns whether tracing is on: false
// without networking started, without a module, or when the module refuses.
bool start_tracing(std::string_view file, std::uint32_t flags);

// Ends one start_tracing. The module stays loaded until unload_trace_module.
void stop_tracing();

// Library shutdown: stops every trace and unloads the module. No socket
// call may run meanwhile.
void unload_trace_module();

bool trace_module_loaded();

}  // namespace quill::net
