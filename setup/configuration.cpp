#include "setup/configuration.h"

#include "runtime/files.h"

namespace kevorta {

namespace {
// The file number both programs use for the configuration file.
constexpr std::int16_t configuration_file = 1;
}  // namespace

Configuration read_configuration(const CallSite& site) {
    // The door names the file in mixed case; open_file upper-cases it, so
    // this is the same file the setup writes as "KE-VORTA.cfg".
    open_file(configuration_file, Text("Ke-vorta.cfg", site), Text("I", site), site);
    Configuration configuration;
    configuration.speech_package_path = read_item(configuration_file, site);
    configuration.door_path = read_item(configuration_file, site);
    close_file(configuration_file, site);
    return configuration;
}

void open_configuration_for_writing(const CallSite& site) {
    // Written beside the old file and renamed over it when complete, so a
    // setup stopped in a question or by a full disk keeps a working file.
    open_file_replacing(configuration_file, Text("KE-VORTA.cfg", site), site);
}

void write_configuration(const Text& speech_package_path, const Text& door_path,
                         const CallSite& site) {
    write_text(configuration_file, speech_package_path, site);
    end_line(configuration_file, site);
    write_text(configuration_file, door_path, site);
    end_line(configuration_file, site);
    close_file(configuration_file, site);
}

}  // namespace kevorta
