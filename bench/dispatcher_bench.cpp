// Cost of the bridge's own work per call: name lookup and argument decoding, against a bare
// hash-map lookup of the same name as the reference.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "bridge/command_table.h"

namespace {

using quorvane::Json;

void BM_ReferenceHashLookup(benchmark::State& state) {
  std::unordered_map<std::string_view, int> names;
  int i = 0;
  for (const auto& spec : quorvane::bridge::command_table()) names.emplace(spec.name, i++);
  for (auto _ : state) benchmark::DoNotOptimize(names.find("query_rag_workspace_cmd"));
}
BENCHMARK(BM_ReferenceHashLookup);

void BM_FindCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::bridge::find_command("query_rag_workspace_cmd"));
}
BENCHMARK(BM_FindCommand);

void BM_DecodeQueryArguments(benchmark::State& state) {
  const auto* spec = quorvane::bridge::find_command("query_rag_workspace_cmd");
  const Json raw = {{"workspaceId", "default"}, {"query", "how do I rotate the signing keys"}, {"topK", 4}};
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::bridge::decode_arguments(spec->name, spec->arguments, raw));
}
BENCHMARK(BM_DecodeQueryArguments);

}  // namespace

BENCHMARK_MAIN();
