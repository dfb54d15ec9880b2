// The resident speech driver: a per-user daemon that takes texts over its
// socket, queues them, and speaks them one at a time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/host/unique_fd.h"
#include "speech/driver/driver_paths.h"
#include "speech/driver/driver_socket.h"
#include "speech/driver/load_table.h"
#include "speech/driver/node_key.h"
#include "speech/driver/output_setting.h"
#include "speech/driver/protocol.h"
#include "speech/driver/text_queue.h"
#include "speech/driver/voice_set.h"
#include "speech/engine/speech_engine.h"

namespace kevorta::speech {

// A process descriptor for the anchored process, checked to be that very
// process; invalid when it has ended (errno ESRCH) or cannot be had.
host::UniqueFd open_anchor(const ProcessAnchor& anchor);

// What a driver holds that outlives one program: its listening socket, the
// open, locked driver.lock file, and its loads (the first: the SBTALKER that
// started it). A driver that is replaced hands it to its successor.
struct DriverState {
    host::UniqueFd listener;
    host::UniqueFd lock;
    std::map<std::string, Load> loads;
};

struct ServeOptions {
    // The version the driver names to its clients.
    int protocol_version = speech::protocol_version;
    // Where this driver's program was installed: a client of a newer
    // version means a newer program may be there now, to replace this one
    // once it is idle. Empty: never replaced.
    std::string executable;
    bool taken_over = false;  // the state is a replaced driver's
};

// Serves requests until no load is left and every queued text has been
// spoken, or SIGTERM/SIGINT arrives; removes the socket and the lock file
// before it returns nothing. When a newer program is installed at
// `options.executable` and a client of its version came, it returns its
// state instead, as soon as nothing is queued or being spoken and no client
// is connected, for that program to take over.
std::optional<DriverState> serve(const RuntimePaths& paths, DriverState state, VoiceSet& voices,
                                 const ServeOptions& options);

// How the driver describes its output, for SBTALKER and HELLO.
std::string describe_output(const DriverSettings& settings);

}  // namespace kevorta::speech
