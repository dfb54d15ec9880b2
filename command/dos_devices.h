// The DOS device names as kvcommand knows them. DOS reserves them in every
// directory, with or without a colon or an extension: `C:\TEMP\NUL.TXT` is
// the null device as much as `NUL` is.
#pragma once

#include <string>
#include <string_view>

namespace kevorta::command {

enum class DosDevice {
    none,         // an ordinary file name
    null,         // NUL: empty for input, swallows output
    console,      // CON: kvcommand's own standard input or output
    unavailable,  // PRN, AUX, LPT1 to LPT3, COM1 to COM4: no such port here
};

struct DeviceName {
    DosDevice device = DosDevice::none;
    std::string name;  // the device's own name in capitals, e.g. "LPT1"
};

DeviceName dos_device(std::string_view file_name);

// What DOS says when the device does not answer, without its Abort, Retry,
// Fail question: kvcommand fails the command at once.
std::string device_not_ready_message(const DeviceName& device, bool writing);

}  // namespace kevorta::command
