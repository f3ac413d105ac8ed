// Reading a team file whose one element carries many attributes, against reading a plain team
// file of the same size (text parts only), both through ReadTeamFile. The attributes give no text,
// so only their checks cost: the time must grow with the file's length as the plain file's does.
// One run; the counters give each size's processor time in milliseconds, the growth from one size
// to the next (2.0 is linear, 4.0 would be quadratic) and the ratio to the plain file of the same
// size, and the time of the worst team file that the size limit lets through: 1 MiB of attributes
// on one element (processor time, and the wall-clock time on a machine that may be busy).
// BM_HostileTeamFiles reads each file built to cost the reader the most (tests/app/pool/
// hostile_team_files.h) at 128 KiB to 1 MiB: its processor time at each size, the growth from one
// size to the next, and whether it was read or refused; every one must stay well under a second
// and grow about twofold when the size doubles.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pool/hostile_team_files.h"
#include "app/pool/team_file_reader.h"
#include "bench_support.h"

namespace {

using kestrova::bench::Milliseconds;
using kestrova::bench::TClock;

std::string AttributeFile(size_t bytes) { return kestrova::test_support::hostile::Attributes(bytes); }

// A team file of about bytes holding only team names.
std::string PlainFile(size_t bytes) {
  std::string document = "<Teams>";
  while (document.size() + 40 < bytes) document += "<Team1Name>North Carolina</Team1Name>";
  document += "</Teams>";
  return document;
}

// The processor time of this thread in milliseconds: what a reading costs, whatever else the
// machine runs at the time.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct TTimes {
  double WallMs = 0;
  double CpuMs = 0;
  bool Read = false;
};

// Reads the document as a team file; mustRead: a refusal is a fault of the benchmark's files.
TTimes Read(const std::string& document, bool mustRead = true) {
  std::vector<kestrova::TTeamFileValue> values;
  std::string error;
  const TClock::time_point start = TClock::now();
  const double cpuStart = ThreadCpuMs();
  const bool read = kestrova::ReadTeamFile(document, values, error);
  const TTimes times{Milliseconds(start), ThreadCpuMs() - cpuStart, read};
  if (!read && mustRead) throw std::runtime_error(error);
  benchmark::DoNotOptimize(values.data());
  return times;
}

void BM_AttributesGrowLikeText(benchmark::State& state) {
  const size_t sizes[] = {128 * 1024, 256 * 1024, 512 * 1024, kestrova::TeamFileByteLimit};
  for (auto _ : state) {
    double previous = 0;
    for (const size_t size : sizes) {
      const std::string label = std::to_string(size / 1024) + "KiB";
      const double attributes = Read(AttributeFile(size)).CpuMs;
      const double plain = Read(PlainFile(size)).CpuMs;
      state.counters["attributes_cpu_ms_" + label] = attributes;
      state.counters["plain_cpu_ms_" + label] = plain;
      state.counters["attributes_to_plain_" + label] = attributes / plain;
      if (previous > 0) state.counters["growth_to_" + label] = attributes / previous;
      previous = attributes;
    }
  }
}
BENCHMARK(BM_AttributesGrowLikeText)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WorstCaseTeamFileOfOneMiB(benchmark::State& state) {
  const std::string document = AttributeFile(kestrova::TeamFileByteLimit);
  for (auto _ : state) {
    const TTimes times = Read(document);
    state.counters["wall_ms"] = times.WallMs;
    state.counters["cpu_ms"] = times.CpuMs;
  }
  state.counters["bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_WorstCaseTeamFileOfOneMiB)->Iterations(3)->Unit(benchmark::kMillisecond);

// The counters' names: the file's words joined by "_".
std::string CounterName(const std::string& name) {
  std::string counter = name;
  for (char& c : counter)
    if (c == ' ' || c == '-') c = '_';
  return counter;
}

void BM_HostileTeamFiles(benchmark::State& state) {
  const size_t sizes[] = {128 * 1024, 256 * 1024, 512 * 1024, kestrova::TeamFileByteLimit};
  for (auto _ : state) {
    for (const auto& file : kestrova::test_support::HostileTeamFiles()) {
      const std::string name = CounterName(file.Name);
      double previous = 0;
      for (const size_t size : sizes) {
        const std::string label = std::to_string(size / 1024) + "KiB";
        const TTimes times = Read(file.Build(size), false);
        state.counters[name + "_cpu_ms_" + label] = times.CpuMs;
        if (previous > 0) state.counters[name + "_growth_to_" + label] = times.CpuMs / previous;
        previous = times.CpuMs;
        if (size == kestrova::TeamFileByteLimit) state.counters[name + "_read"] = times.Read ? 1 : 0;
      }
    }
  }
}
BENCHMARK(BM_HostileTeamFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
