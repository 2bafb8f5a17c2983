// The password of a transfer: where the tool takes it from, and how it keeps it out of sight (the
// process's argument list, the console lines of the transfer).
#pragma once

#include "fcadmin.h"

#include <string>

namespace fcadmin_tool {

// Overwrites the PASSWORD of PROTO://USER:PASSWORD@HOST/PATH in place with as many '*', so that ps and
// /proc/PID/cmdline show it masked for the rest of the run. A URL without a password is left alone.
void mask_url_password(char *url);

// Gives a request whose URL carries no password the first line of FILE (--password-file; refused when
// its group or others may read it) or, without FILE, the value of FCADMIN_PASSWORD, which is removed
// from the environment so that the transfer tools do not inherit it. Neither: the request is left as
// it is (the transfer asks at the terminal). A URL password and a FILE together are refused.
bool supply_password(const char *file, TransferRequest *request, std::string *error);

// While a transfer runs, its console lines (the command runner's failure reports carry whole command
// lines) show the request's password masked: `secret` is the request's password field, or null.
void hide_in_console(const char *secret);
// Overwrites every occurrence of the hidden password in text with '*'.
void mask_hidden_password(char *text);

}  // namespace fcadmin_tool
