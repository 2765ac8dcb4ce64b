// Decoding and comparing a reply that carries 50,000 members in one object, against the
// same reply with 50,000 elements in one array: both should cost about the same, linear
// in the size of the reply (decoding objects once cost the square of their size).
#include <benchmark/benchmark.h>

#include <string>

#include "sync/json.hpp"
#include "windows_app/logic/ranked_protocol.hpp"

namespace {

constexpr int COUNT = 50000;

std::string object_reply(bool reversed = false) {
    std::string text = R"({"ratings":[],"extra":{)";
    for (int n = 0; n < COUNT; ++n) {
        const int i = reversed ? COUNT - 1 - n : n;
        if (n > 0) text += ',';
        text += "\"member-" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}}";
}

std::string array_reply() {
    std::string text = R"({"ratings":[],"extra":[)";
    for (int i = 0; i < COUNT; ++i) {
        if (i > 0) text += ',';
        text += "[\"member-" + std::to_string(i) + "\"," + std::to_string(i) + "]";
    }
    return text + "]}";
}

void decode_object_50k(benchmark::State& state) {
    const std::string reply = object_reply();
    for (auto _ : state) benchmark::DoNotOptimize(korvalt::decode_json(reply));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(decode_object_50k)->Unit(benchmark::kMillisecond);

void decode_array_50k(benchmark::State& state) {
    const std::string reply = array_reply();
    for (auto _ : state) benchmark::DoNotOptimize(korvalt::decode_json(reply));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(decode_array_50k)->Unit(benchmark::kMillisecond);

// The ranked window's comparison of two equal replies, members in reverse order.
void same_json_object_50k_reordered(benchmark::State& state) {
    const korvalt::Json a = korvalt::decode_json(object_reply());
    const korvalt::Json b = korvalt::decode_json(object_reply(true));
    for (auto _ : state) benchmark::DoNotOptimize(korvalt::desktop::ranked::same_json(a, b));
}
BENCHMARK(same_json_object_50k_reordered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
