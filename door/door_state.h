// The door's variables: they live for the whole run, filled by its steps.
#pragma once

#include <array>
#include <cstddef>

#include "runtime/text.h"

namespace kevorta {

// The DOOR.SYS items by number; entry 0 stays empty for the whole run.
inline constexpr std::size_t drop_item_count = 52;
using DropItems = std::array<Text, drop_item_count + 1>;

struct DoorState {
    Text template_name;        // the command line: the speech template's file name
    Text speech_package_path;  // line 1 of the configuration file
    Text door_path;            // line 2 of the configuration file
    DropItems drop_items;
};

}  // namespace kevorta
