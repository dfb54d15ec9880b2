// Loading the BBS drop file DOOR.SYS.
#pragma once

#include "door/door_state.h"

namespace kevorta {

// Reads exactly 52 items of "Door.Sys" in the current directory into entries
// 1 to 52, using file number 1, which is closed again. Nothing after the
// 52nd item is read. Errors from the file services: 53 without the file, 62
// when it ends before the 52nd item.
void load_drop_file(DropItems& drop_items);

}  // namespace kevorta
