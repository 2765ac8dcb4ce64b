// Ratings cache with 10,000 rows: building the text, and a whole cache step against a
// file (rewritten, or left alone because its text is already right).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sync/json.hpp"
#include "sync/ratings_cache.hpp"

namespace {

// With the default types, ratings run from 1500 to 2399. Salts 0 and 1 give every row a different
// rating (row 0 gets 1500, then 1501), while names and the other numbers stay the same.
korvalt::Json rows(int count, int salt) {
    korvalt::Json array = korvalt::Json::array();
    for (int i = 0; i < count; ++i) {
        array.push_back({{"region", i % 5 + 1},
                         {"name", "Personnage-" + std::to_string(i) + "-Varnholm"},
                         {"rating", 1500 + (i * 7 + salt) % 900},
                         {"played", i % 300},
                         {"phoenix", i % 501}});
    }
    return array;
}

std::filesystem::path cache_file() {
    // Built once, on the first call. The file starts with the header because cache_ratings refuses
    // one without it, and the temporary stream closes before the path is returned.
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / "korvalt-cache-bench-Online.lua";
        std::ofstream(file) << korvalt::CACHE_HEADER << "\n";
        return file;
    }();
    return path;
}

void cache_text_10k(benchmark::State& state) {
    const auto data = rows(10000, 0);
    for (auto _ : state) benchmark::DoNotOptimize(korvalt::cache_text(data));
}
BENCHMARK(cache_text_10k)->Unit(benchmark::kMillisecond);

void cache_ratings_10k_rewritten(benchmark::State& state) {
    const korvalt::Json versions[] = {rows(10000, 0), rows(10000, 1)};
    int turn = 0;
    // From the second iteration on, the file holds the other version, so each call has a new text
    // to write.
    for (auto _ : state) korvalt::cache_ratings(cache_file(), versions[turn++ % 2]);
}
BENCHMARK(cache_ratings_10k_rewritten)->Unit(benchmark::kMillisecond);

void cache_ratings_10k_unchanged(benchmark::State& state) {
    const auto data = rows(10000, 0);
    // This untimed call puts the text in place, so the timed ones find it already right.
    korvalt::cache_ratings(cache_file(), data);
    for (auto _ : state) korvalt::cache_ratings(cache_file(), data);
}
BENCHMARK(cache_ratings_10k_unchanged)->Unit(benchmark::kMillisecond);

void decode_reply_10k(benchmark::State& state) {
    // The reply is serialized once, outside the loop, so only its decoding is timed.
    const std::string reply = korvalt::Json{{"ratings", rows(10000, 0)}}.dump();
    for (auto _ : state) benchmark::DoNotOptimize(korvalt::decode_json(reply));
}
BENCHMARK(decode_reply_10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
