// The configuration file: two lines, the speech package's directory and the
// door's own directory. The setup writes it, the door reads it back.
#pragma once

#include "runtime/errors.h"
#include "runtime/text.h"

namespace kevorta {

struct Configuration {
    Text speech_package_path;
    Text door_path;
};

// The door's side: opens "Ke-vorta.cfg" in the current directory as file 1,
// reads two items and closes it. The values come back exactly as read: no
// defaults, no checks, whatever follows the second item is ignored. Errors
// come from the file services (53 no file, 62 too few items).
Configuration read_configuration(const CallSite& site = CallSite::current());

// The writer's side, in two steps because the setup opens its file before it
// asks anything and writes only once both answers are known. Opens
// "KE-VORTA.cfg" for output as file 1: a temporary beside it, which takes its
// place when `write_configuration` closes it; until then, and after any
// failure or signal, the old file stays as it was.
void open_configuration_for_writing(const CallSite& site = CallSite::current());

// Writes both values to file 1, each followed by CR LF, exactly as given,
// then closes the file, which puts it in place. Error 61 on a short write;
// the old file then stays.
void write_configuration(const Text& speech_package_path, const Text& door_path,
                         const CallSite& site = CallSite::current());

}  // namespace kevorta
