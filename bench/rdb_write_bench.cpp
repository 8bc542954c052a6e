// Micro-benchmark: an LVS result with N errors (every kind, with port positions) turned into a report
// database and written as lyrdb, against copying the written text once.
//
//   build/<dir> configured with KAVRO_TESTS or KAVRO_PYTHON builds one libkavro_<stage>.a per stage;
//   g++ -std=c++23 -O2 -Isrc bench/rdb_write_bench.cpp build/<dir>/libkavro_report.a \
//       build/<dir>/libkavro_lvs.a build/<dir>/libkavro_lvs_schematic.a build/<dir>/libkavro_shorts.a \
//       build/<dir>/libkavro_extract.a build/<dir>/libkavro_gds.a build/<dir>/libkavro_rdb.a \
//       build/<dir>/libkavro_netlist.a build/<dir>/libkavro_schematic.a build/<dir>/libkavro_serde.a \
//       build/<dir>/libkavro_base.a -lyaml -lpcre2-8 -lpolyclipping -o /tmp/rdb_write_bench
//   /tmp/rdb_write_bench 100000 1000000
//
// Target: linear in the number of errors (time per error within 2x across sizes).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/report/rdb_output.hpp"

using namespace kavro;

namespace {

pm::InstancePort ip(const std::string& instance, const char* port) { return {instance, port}; }

// Ten kinds in turn; instance "u<i>" has ports o1, o2 at known positions.
void make(std::size_t n, LvsResult& result, PortPositions& positions) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::string u = "u" + std::to_string(i), v = "u" + std::to_string(i + 1);
    const double x = static_cast<double>(i % 1000) * 300.0, y = static_cast<double>(i / 1000) * 200.0;
    positions[ip(u, "o1")] = PortLocation{x, y, 0.5};
    positions[ip(u, "o2")] = PortLocation{x + 10.25, y + 0.125, 0.5};
    switch (i % 10) {
      case 0: result.instance_errors.push_back(InstanceMissingInLayout{u, "mmi1x2"}); break;
      case 1: result.instance_errors.push_back(InstanceMissingInSchematic{u, "straight"}); break;
      case 2: result.instance_errors.push_back(ComponentMismatch{u, "bend", "straight"}); break;
      case 3: result.net_errors.push_back(NetError{NetErrorKind::MissingInLayout, {ip(u, "o1"), ip(v, "o2")}}); break;
      case 4:
        result.net_errors.push_back(
            NetError{NetErrorKind::MissingInSchematic, {InstancePorts{u, {"o1", "o2"}}, ip(v, "o1")}});
        break;
      case 5: result.port_errors.push_back(PortMissingInLayout{"p" + u, ip(u, "o1")}); break;
      case 6: result.port_errors.push_back(PortMissingInSchematic{"p" + u, ip(u, "o2")}); break;
      case 7: result.port_errors.push_back(PortMismatch{"p" + u, ip(u, "o1"), ip(u, "o2")}); break;
      case 8: result.open_errors.push_back(OpenError{{ip(u, "o1"), ip(u, "o2")}}); break;
      default:
        result.short_errors.push_back(ShortError{u, v, {{{x, y}, {x + 1.5, y}, {x + 1.5, y + 0.3}, {x, y + 0.3}}},
                                                 {}, {}, {"via"}});
    }
  }
  result.ok = all_lists_empty(result);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%10s  %10s  %10s  %10s  %10s  %12s\n", "errors", "build s", "write s", "copy s", "MB", "ns/error");
  for (int a = 1; a < argc; ++a) {
    const std::size_t n = std::strtoull(argv[a], nullptr, 10);
    LvsResult result;
    PortPositions positions;
    make(n, result, positions);
    double best_build = 1e9, best_write = 1e9, best_copy = 1e9;
    std::size_t size = 0;
    for (int r = 0; r < 3; ++r) {
      auto start = std::chrono::steady_clock::now();
      const rdb::ReportDatabase db = to_rdb_with_positions(result, "chip", &positions, nullptr);
      best_build = std::min(best_build, seconds_since(start));
      start = std::chrono::steady_clock::now();
      const std::string text = rdb::to_lyrdb(db);
      best_write = std::min(best_write, seconds_since(start));
      start = std::chrono::steady_clock::now();
      const std::string copy = text;
      best_copy = std::min(best_copy, seconds_since(start));
      size = text.size() + (copy.size() - text.size());
    }
    std::printf("%10zu  %10.3f  %10.3f  %10.3f  %10.1f  %12.0f\n", n, best_build, best_write, best_copy,
                static_cast<double>(size) / (1 << 20), (best_build + best_write) * 1e9 / static_cast<double>(n));
  }
}
