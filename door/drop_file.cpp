// load_drop_file: a fixed count of items, never a test for the file's end.
#include "door/drop_file.h"

#include "runtime/files.h"

namespace kevorta {

namespace {
constexpr std::int16_t drop_file_number = 1;
}

void load_drop_file(DropItems& drop_items) {
    open_file(drop_file_number, "Door.Sys", "I");
    for (std::size_t entry = 1; entry <= drop_item_count; ++entry) {
        drop_items[entry] = read_item(drop_file_number);
    }
    close_file(drop_file_number);
}

}  // namespace kevorta
