/*
 * Reduces a file name to its bare last component and looks that up in a fixed table, ignoring
 * case. A match yields the kind of device and its name in capitals, which the error text then
 * uses. A name that is not in the table comes back as an ordinary file.
 */
#include "command/dos_devices.h"

#include "runtime/ascii_case.h"

namespace kevorta::command {

// `C:\TEMP\nul.txt` shrinks to `nul.txt`, then to `nul`, and matches `NUL`. The comparison is for
// the whole name, so `NULL` is an ordinary file.
DeviceName dos_device(std::string_view file_name) {
    // The last component: after the last separator or a drive's colon.
    const std::size_t separator = file_name.find_last_of("\\/");
    if (separator != std::string_view::npos) {
        file_name.remove_prefix(separator + 1);
    } else if (file_name.size() >= 2 && file_name[1] == ':') {
        file_name.remove_prefix(2);
    }
    // Done after the drive's colon is gone, so `C:LPT1:` still comes down to `LPT1`.
    if (!file_name.empty() && file_name.back() == ':') {
        file_name.remove_suffix(1);
    }
    // The extension does not count.
    file_name = file_name.substr(0, file_name.find('.'));
    struct Known {
        std::string_view name;
        DosDevice device;
    };
    static constexpr Known known[] = {
        {"NUL", DosDevice::null},         {"CON", DosDevice::console},
        {"PRN", DosDevice::unavailable},  {"AUX", DosDevice::unavailable},
        {"LPT1", DosDevice::unavailable}, {"LPT2", DosDevice::unavailable},
        {"LPT3", DosDevice::unavailable}, {"COM1", DosDevice::unavailable},
        {"COM2", DosDevice::unavailable}, {"COM3", DosDevice::unavailable},
        {"COM4", DosDevice::unavailable},
    };
    for (const Known& entry : known) {
        if (equal_ignoring_case(file_name, entry.name)) {
            return DeviceName{entry.device, std::string(entry.name)};
        }
    }
    return {};
}

std::string device_not_ready_message(const DeviceName& device, bool writing) {
    return std::string(writing ? "Not ready error writing device "
                               : "Not ready error reading device ") +
           device.name;
}

}  // namespace kevorta::command
