// The door's two screens on the local console.
#pragma once

namespace kevorta {

// Title in yellow, the blinking announcement, two empty lines and the
// author notice in light grey; the cursor ends at row 8, column 1.
void show_first_screen();

// A cleared screen with " Returning to BBS...." in white on row 1.
void show_farewell();

}  // namespace kevorta
