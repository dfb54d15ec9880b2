// Start-up's environment switches: read exactly as DOS stores them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/program.h"

namespace kevorta {
namespace {

// Looks up one switch in small made-up environments and checks whether yes, no or not_given comes
// back. Each case lists its entries as strings, from which the loop builds the null-terminated
// pointer array that a C program's environment has.
struct SwitchCase {
    const char* rule;
    std::vector<std::string> environment;
    const char* name;
    SwitchSetting setting;
};

TEST(EnvironmentSwitch, ReadsTheFirstValueCharacterOfTheExactName) {
    // In "87 =Y" the blank already ends the name, so the value's first character is the = sign,
    // which is neither a yes nor a no.
    const SwitchCase cases[] = {
        {"Y is yes", {"87=Y"}, "87", SwitchSetting::yes},
        {"y, T and t are yes", {"HERC=t"}, "HERC", SwitchSetting::yes},
        {"only the first character counts",
         {"CGASNOWCHK=yes please"},
         "CGASNOWCHK",
         SwitchSetting::yes},
        {"N is no", {"87=N"}, "87", SwitchSetting::no},
        {"f is no", {"HINCOLOR=false"}, "HINCOLOR", SwitchSetting::no},
        {"a blank separates like =", {"HERC Y"}, "HERC", SwitchSetting::yes},
        {"any other character is not given", {"87=1"}, "87", SwitchSetting::not_given},
        {"no value is not given", {"87="}, "87", SwitchSetting::not_given},
        {"no entry is not given", {"PATH=/bin"}, "87", SwitchSetting::not_given},
        {"names are case-sensitive", {"herc=Y"}, "HERC", SwitchSetting::not_given},
        {"a longer name is another switch", {"HERCULES=Y"}, "HERC", SwitchSetting::not_given},
        {"the value after the blank, not after a later =",
         {"87 =Y"},
         "87",
         SwitchSetting::not_given},
        {"the first matching entry decides", {"87=N", "87=Y"}, "87", SwitchSetting::no},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // The cases are const, and the lookup needs char pointers, so they point into this copy.
        // It must not change while they are in use.
        std::vector<std::string> storage = c.environment;
        std::vector<char*> environment;
        for (auto& entry : storage) {
            environment.push_back(entry.data());
        }
        environment.push_back(nullptr);
        EXPECT_EQ(environment_switch(c.name, environment.data()), c.setting);
    }
    // A null array, as opposed to an array holding just the terminator, also counts as no entry.
    EXPECT_EQ(environment_switch("87", nullptr), SwitchSetting::not_given);
}

}  // namespace
}  // namespace kevorta
