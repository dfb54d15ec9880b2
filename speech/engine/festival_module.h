// The festival library wrapped as a module of its own, loaded only by a
// driver (or READ --words) that speaks festival's voice. Its interface is C:
// the module carries the festival library and its C++ runtime, the programs
// their own, so nothing of C++ crosses, not even an exception.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The module's file, beside the speech programs.
#define KEVORTA_FESTIVAL_MODULE "ke-vorta-festival.so"

// Each returns 1 on success and 0 on failure, with the reason, NUL-ended,
// in `reason` (at most `reason_size` bytes).

// Starts festival with a heap of `heap_cells` Scheme cells and the voice
// `festival_voice` (a festvox voice's name), once per process, and tries it
// on a short word. `*rate` is the voice's sample rate.
typedef int (*kevorta_festival_start_function)(long heap_cells, const char* festival_voice,
                                               int* rate, char* reason, size_t reason_size);

// Hands on the samples of `text` as they are made: `chunk` returns 0 to stop.
typedef int (*kevorta_festival_chunk)(void* user, const int16_t* samples, size_t count, int rate);
typedef int (*kevorta_festival_synthesize_function)(const char* text, size_t size,
                                                    kevorta_festival_chunk chunk, void* user,
                                                    char* reason, size_t reason_size);

// Tells each word the engine will say for `text`, in order.
typedef void (*kevorta_festival_word)(void* user, const char* word, size_t size);
typedef int (*kevorta_festival_words_function)(const char* text, size_t size,
                                               kevorta_festival_word word, void* user, char* reason,
                                               size_t reason_size);

// The descriptors festival opened as it started and keeps (its lexicons,
// its debug streams on /dev/null), close-on-exec, numbered from 100 up
// where the limit allows: at most `room` of them into `descriptors`;
// returns how many there are.
typedef size_t (*kevorta_festival_descriptors_function)(int* descriptors, size_t room);

int kevorta_festival_start(long heap_cells, const char* festival_voice, int* rate, char* reason,
                           size_t reason_size);
int kevorta_festival_synthesize(const char* text, size_t size, kevorta_festival_chunk chunk,
                                void* user, char* reason, size_t reason_size);
size_t kevorta_festival_descriptors(int* descriptors, size_t room);
int kevorta_festival_words(const char* text, size_t size, kevorta_festival_word word, void* user,
                           char* reason, size_t reason_size);
}
