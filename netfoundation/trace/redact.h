// Keeps credentials out of traces: the arguments of PASS and ACCT command
// lines are replaced before anything reaches the trace module.
#pragma once

#include <string>
#include <string_view>

namespace quill::net {

inline constexpr std::string_view kRedactedText = "****";

// Copies text into out with the argument of every line that starts (after
// blanks) with PASS or ACCT, in any case, replaced by kRedactedText. Returns
// whether anything was replaced.
bool redact_credentials(std::string_view text, std::string& out);

}  // namespace quill::net
