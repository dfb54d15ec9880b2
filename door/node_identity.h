// The door's name for its commands: KEVORTA_NODE, which keys the speech
// driver's loads and the log lines of everything the door runs.
#pragma once

namespace kevorta {

// Sets KEVORTA_NODE to "<pid>.<start time>:<node directory>" (the door's
// process id and start time, so that a later process with the same id is
// not taken for it; then the current directory, or KEVORTA_LOGON_NODE when
// the logon wrapper names the BBS's node so) and names the log's node.
void export_node_identity();

}  // namespace kevorta
