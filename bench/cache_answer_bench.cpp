// The steps of the `load_local_cache` answer for a library of 10,000 plug-ins (each with an
// image address): parsing the stored file, reading it as records, writing the records back
// as JSON and as the compact answer text, or as that text straight from the records.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/cache_records.h"
#include "core/json.h"
#include "core/record.h"
#include "core/store_file.h"

namespace {

constexpr int kPlugins = 10000;

// Builds the same data on every call, with nothing random or read from outside, so the benchmarks
// that start from records and those that start from text measure one library.
core::cache::CacheData library() {
  core::cache::CacheData cache;
  cache.synced_at = 1760000000;
  auto& machine = cache.machines.emplace_back();
  machine.id = 1;
  machine.name = "Studio";
  machine.model = "Mac14,13";
  for (int i = 0; i < kPlugins; ++i) {
    auto& p = machine.plugins.emplace_back();
    p.id = 100000 + i;
    p.machine_id = 1;
    p.name = "Plugin " + std::to_string(i);
    p.vendor = "Vendor " + std::to_string(i % 97);
    p.version = "1.0.0";
    p.plugin_type = i % 10 == 0 ? "instrument" : "fx";
    // Every tenth plug-in leaves its categories unset: number 20 is an instrument without them,
    // number 21 an effect with "Reverb". The conversions thus meet both states of the field.
    if (i % 10 != 0) p.categories = std::vector<std::string>{"Reverb"};
    p.bundle_identifier = "com.bench.p" + std::to_string(i);
    p.image_url = "http://127.0.0.1:9/img/" + std::to_string(p.id) + ".png";
  }
  return cache;
}

// Built on the first call and kept for the process; later calls return a reference to the same
// string.
const std::string& stored_text() {
  static const std::string text = core::to_pretty(core::to_json(library()));
  return text;
}

void BM_ReadStoredFile(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "varnoth-cache-answer-bench.json";
  // After SkipWithError the loop below runs no iterations, but the removal after it still happens.
  if (!core::store::replace_file(file, stored_text())) state.SkipWithError("cannot write the file");
  for (auto _ : state) benchmark::DoNotOptimize(core::store::read_text(file));
  std::filesystem::remove(file);
}

void BM_ParseStoredFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_json(stored_text()));
}

void BM_ReadRecords(benchmark::State& state) {
  // Parsed before the loop, so only the conversion from the JSON tree to records is timed, over
  // the same tree each time.
  auto json = core::parse_json(stored_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(core::from_json<core::cache::CacheData>(json));
}

void BM_WriteRecords(benchmark::State& state) {
  auto cache = library();
  for (auto _ : state) benchmark::DoNotOptimize(core::to_json(cache));
}

void BM_CompactText(benchmark::State& state) {
  auto json = core::to_json(library());
  for (auto _ : state) benchmark::DoNotOptimize(core::to_compact(json));
}

// Starts from records and builds no JSON tree here, so its time compares with BM_WriteRecords and
// BM_CompactText added together.
void BM_CompactTextFromRecords(benchmark::State& state) {
  auto cache = library();
  for (auto _ : state) benchmark::DoNotOptimize(core::to_compact_text(cache));
}

void BM_WholeAnswer(benchmark::State& state) {
  for (auto _ : state) {
    // The records are local to the iteration, so freeing them is part of the measured time.
    auto cache = core::from_text<core::cache::CacheData>(stored_text());
    benchmark::DoNotOptimize(core::to_compact(core::to_json(cache.value())));
  }
}

}  // namespace

BENCHMARK(BM_ReadStoredFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseStoredFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactTextFromRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
