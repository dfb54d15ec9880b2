// REMOVE: unloads the resident driver once everything queued has been
// spoken; returns when the driver and its files have gone.
#include <cstdio>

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

int main() {
    return kevorta::speech::run();
}
