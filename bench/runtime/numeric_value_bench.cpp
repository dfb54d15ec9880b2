// numeric_value over the kinds of token text the programs turn into numbers.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/text.h"

namespace {

// Times numeric_value over two token lists, one of mixed and malformed forms and one of plain
// small numbers. Tokens are built before the timed loop, so their construction costs nothing, and
// DoNotOptimize keeps the unused results from being discarded.
void numeric_value_of_tokens(benchmark::State& state) {
    const std::vector<kevorta::Text> tokens = {
        "1",   "52", "7 ",     "12abc", "&HFFFF", "&10", "1.5E3", "-3.25D-2", "123456789012345678",
        "abc", "",   "  \t42", "1E300", "0.1",
    };
    for (auto _ : state) {
        for (const auto& token : tokens) {
            benchmark::DoNotOptimize(kevorta::numeric_value(token));
        }
    }
    // Counts single conversions: 14 tokens over 100 passes make 1400 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens.size()));
}
BENCHMARK(numeric_value_of_tokens);

void numeric_value_of_entry_numbers(benchmark::State& state) {
    // The digits after a template's "*": the common case.
    std::vector<kevorta::Text> tokens;
    // Both ends are included, giving 53 tokens of one or two digits.
    for (int entry = 0; entry <= 52; ++entry) {
        tokens.emplace_back(std::to_string(entry));
    }
    for (auto _ : state) {
        for (const auto& token : tokens) {
            benchmark::DoNotOptimize(kevorta::numeric_value(token));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens.size()));
}
BENCHMARK(numeric_value_of_entry_numbers);

}  // namespace

BENCHMARK_MAIN();
