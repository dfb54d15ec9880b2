// Where the programs shipped together find one another: beside the running
// program in bin/, and the speech package in <bin>/speech (the build tree)
// or <bin>/../lib/ke-vorta/speech (the installed tree).
#pragma once

#include <string>
#include <vector>

namespace kevorta::host {

// The running program's own file (from /proc/self/exe); empty when it
// cannot be told.
std::string own_executable_path();

// The directory the running program lives in; empty when it cannot be told.
std::string own_executable_directory();

// The speech package's possible directories beside `own_directory`, in the
// order they are tried.
std::vector<std::string> speech_package_directories(const std::string& own_directory);

// The first of those holding an executable SBTALKER; empty when none does.
std::string find_speech_package(const std::string& own_directory);

}  // namespace kevorta::host
