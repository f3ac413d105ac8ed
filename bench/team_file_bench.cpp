// Reading a team file whose one element carries many attributes, against reading a plain team
// file of the same size (text parts only), both through ReadTeamFile. The attributes give no text,
// so only their checks cost: the time must grow with the file's length as the plain file's does.
// One run; the counters give each size's processor time in milliseconds, the growth from one size
// to the next (2.0 is linear, 4.0 would be quadratic) and the ratio to the plain file of the same
// size, and the time of the worst team file that the size limit lets through: 1 MiB of attributes
// on one element (processor time, and the wall-clock time on a machine that may be busy).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pool/team_file_reader.h"
#include "bench_support.h"

namespace {

using kestrova::bench::Milliseconds;
using kestrova::bench::TClock;

// The k-th attribute name: a letter, then letters and digits, every name distinct and as short
// as names go.
std::string NameNumber(size_t k) {
  static const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string next = first + "0123456789";
  std::string name(1, first[k % first.size()]);
  for (k /= first.size(); k > 0; k /= next.size()) {
    --k;
    name += next[k % next.size()];
  }
  return name;
}

// A team file with one element of attributes filling about bytes, all of them distinct and as
// short as names go, so that the file holds as many as it can.
std::string AttributeFile(size_t bytes) {
  std::string document = "<Teams><Team1Name";
  for (size_t k = 0; document.size() + 32 < bytes; ++k) document += " " + NameNumber(k) + "=''";
  document += ">Ohio</Team1Name></Teams>";
  return document;
}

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
};

TTimes Read(const std::string& document) {
  std::vector<kestrova::TTeamFileValue> values;
  std::string error;
  const TClock::time_point start = TClock::now();
  const double cpuStart = ThreadCpuMs();
  const bool read = kestrova::ReadTeamFile(document, values, error);
  const TTimes times{Milliseconds(start), ThreadCpuMs() - cpuStart};
  if (!read) throw std::runtime_error(error);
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

}  // namespace
