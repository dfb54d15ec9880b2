// REMOVE: unloads the resident driver once everything queued has been
// spoken; returns when the driver and its files have gone.
#include <cstdio>

#include "runtime/usage.h"
#include "speech/driver/client.h"
#include "speech/driver/fd_io.h"
#include "speech/driver/protocol.h"
#include "speech/driver/runtime_directory.h"

namespace kevorta::speech {
namespace {

int run() {
    ensure_standard_descriptors();
    const ExchangeResult result = exchange(runtime_paths(), verb_unload, "");
    if (result.status == ExchangeStatus::ok) {
        std::printf("%s\n", result.text.c_str());
    }
    return exit_status_of(result, "REMOVE");
}

}  // namespace
}  // namespace kevorta::speech

int main(int argc, char** argv) {
    kevorta::answer_help_or_version(
        argc, argv, "REMOVE",
        "usage: REMOVE\n"
        "Unloads this node's load of the resident speech driver. See ke-vorta(1).\n");
    return kevorta::speech::run();
}
