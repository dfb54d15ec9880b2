// The BBS's node as the wrapper finds it: the drop file, the node directory
// with its configuration, and the template; and the private copy the door
// runs in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kevorta::logon {

// The configuration's name, looked for as the door looks for it.
inline constexpr const char* configuration_name = "KE-VORTA.CFG";
inline constexpr const char* drop_file_name = "DOOR.SYS";

struct NodeFiles {
    std::string location;        // as given (or $SBBSNODE, or ".")
    std::string node_directory;  // absolute, links resolved
    std::string drop_file;       // absolute; empty when the directory has none
    std::string configuration;   // host path; empty when there is none
    std::string template_file;   // host path; empty when the name goes to the door as it is
    std::string template_name;   // what the door is given as its template
};

// Finds the node. `location` is a drop file or a directory holding
// DOOR.SYS; `node_option` (--node) names the directory of the
// configuration instead of the drop file's. Empty `problem` on success.
struct FoundNode {
    NodeFiles files;
    std::string problem;  // "no node directory or drop file: <name>" and the like
};
FoundNode find_node(const std::string& location, const std::string& node_option,
                    const std::string& template_name);

// Why --as-is cannot run on these files: it reads DOOR.SYS in the node
// directory, nothing else. Empty when it can.
std::string as_is_refusal(const NodeFiles& files);

// A regular file's whole content (a link followed, nothing else that is not
// a regular file read: a FIFO would hold the logon up). errno on failure.
int read_regular_file(const std::string& path, std::string& bytes);

// Fills the empty directory `directory` as the door's node: the
// configuration, the template as TEMPLATE.TXT, and the drop file one item
// per line (`rewrite`) or as it is. The rewrite's notes go to `notes`.
// Empty on success, else what failed.
std::string fill_private_node(const NodeFiles& files, const std::string& directory, bool rewrite,
                              std::vector<std::string>& notes);

// The name the door is given in a private node filled so.
std::string private_template_name(const NodeFiles& files);

// The node's name in every log line of a logon: its directory and the
// drop file, control bytes made blanks.
std::string logon_node_name(const NodeFiles& files);

// `path` with every link and "." or ".." resolved; nothing when it does
// not exist.
std::optional<std::string> real_path(const std::string& path);

// The current directory; "?" when it cannot be told.
std::string current_directory();

// `path` taken from the current directory when it is relative.
std::string absolute_path(const std::string& path);

}  // namespace kevorta::logon
