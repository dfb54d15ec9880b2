// The way a sysop could announce a caller by hand, that the benchmarks
// measure the door against: sed picks the drop-file lines and fills the
// template, the flite program speaks it. Run as `sh by-hand.sh NODE WAVDIR`.
#pragma once

namespace kevorta::bench {

inline constexpr const char* by_hand_script =
    "set -e\ncd \"$1\"\n"
    "name=$(sed -n '10{s/\\r$//;p}' DOOR.SYS)\n"
    "city=$(sed -n '11{s/\\r$//;s/,.*//;p}' DOOR.SYS)\n"
    "node=$(sed -n '4{s/\\r$//;p}' DOOR.SYS)\n"
    "sed -e \"s/\\*10 / $name  /; s/\\*11 / $city  /; s/\\*4 / $node  /\" "
    "WELCOME.TXT > final.txt\n"
    "flite -voice slt -f final.txt -o \"$2/by-hand.wav\"\n"
    "rm final.txt\n";

}  // namespace kevorta::bench
