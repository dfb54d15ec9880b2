// --check: the dry run for a sysop at a shell. Each problem is one line
// naming the file and the fix; the exit status is 0 only when a logon would
// be announced.
#pragma once

#include "logon/logon.h"

namespace kevorta::logon {

int run_check(const Logon& logon);

}  // namespace kevorta::logon
