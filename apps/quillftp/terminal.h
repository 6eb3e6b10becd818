// The few terminal facts the command-line host needs, on top of the
// platform's terminal module.
#pragma once

#include <optional>
#include <string>

#include "netfoundation/secure/secret.h"

namespace quill::quillftp {

bool stderr_is_terminal();
int terminal_columns();
// Reads a line from the terminal with echo off; nullopt without a terminal.
std::optional<net::SecretString> read_password(const std::string& prompt);

}  // namespace quill::quillftp
