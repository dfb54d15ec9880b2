// The first screen and the farewell, text and colour byte for byte.
#include "door/first_screen.h"

#include "runtime/console.h"

namespace kevorta {

namespace {

constexpr std::int16_t yellow = 14;
// Adding 16 to a foreground colour from 0 to 15 makes it blink, so 13 becomes 29.
constexpr std::int16_t blinking_light_magenta = 13 + 16;
constexpr std::int16_t light_grey = 7;
constexpr std::int16_t white = 15;

void set_foreground(std::int16_t colour) {
    set_color(color_foreground, colour, 0, 0);
}

}  // namespace

// Each colour is set before the text it applies to. The three newlines after the announcement on
// row 2 leave rows 3 and 4 empty, and the three notice lines fill rows 5 to 7.
void show_first_screen() {
    clear_screen();
    set_foreground(yellow);
    print_text("Ke-Vorta Version 2:");
    print_newline();
    set_foreground(blinking_light_magenta);
    print_text(" Annoncing Logon to Sysop....");
    print_newline();
    print_newline();
    print_newline();
    set_foreground(light_grey);
    print_text(" KE-VORTA announces each caller to the sysop by speech.");
    print_newline();
    print_text(" Free software for BBS sysops; see the README that came with it.");
    print_newline();
    print_text(" Run ke-vorta-setup in the node directory to change its paths.");
    print_newline();
}

// Clearing comes first so that the text lands on row 1.
void show_farewell() {
    clear_screen();
    set_foreground(white);
    print_text(" Returning to BBS....");
    print_newline();
}

}  // namespace kevorta
