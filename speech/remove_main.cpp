// REMOVE: unloads the resident driver once everything queued has been
// spoken; returns when the driver and its files have gone.
#include <cstdio>

#include "speech/client.h"
#include "speech/fd_io.h"
#include "speech/protocol.h"
#include "speech/runtime_directory.h"

namespace kevorta::speech {
namespace {

int run() {
    ensure_standard_descriptors();
    const ExchangeResult result = exchange(runtime_paths(), verb_unload, "");
    switch (result.status) {
        case ExchangeStatus::ok:
            std::printf("%s\n", result.text.c_str());
            return 0;
        case ExchangeStatus::not_loaded:
            std::fprintf(stderr, "%s\n", result.text.c_str());
            return 1;
        case ExchangeStatus::failed:
        case ExchangeStatus::unsafe:
            std::fprintf(stderr, "REMOVE: %s\n", result.text.c_str());
            return 1;
    }
    return 1;
}

}  // namespace
}  // namespace kevorta::speech

int main() {
    return kevorta::speech::run();
}
