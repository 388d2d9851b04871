// The settings save and load with long host lists, as the program does them:
// the store reads the file, every key is looked up and written, and the file
// is replaced through a temporary file flushed to the disk. The figure per
// host entry should stay flat as the list grows.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config/settings.h"
#include "core/desktop.h"
#include "core/global_var.h"

namespace {

struct null_reporter : core::reporter {
  int message_box(const std::string&, const std::string&, core::box_buttons,
                  core::box_icon) override {
    return core::BOX_OK;
  }
};

class scratch_file {
 public:
  scratch_file() {
    char dir[] = "/tmp/mervok-bench-XXXXXX";
    dir_ = ::mkdtemp(dir) ? dir : "/tmp";
    path_ = dir_ + "/mervok.ini";
  }
  ~scratch_file() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  void reset() const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << ""; }
  // The settings file of a run given this file with -f.
  config::settings_file settings() const {
    const char* args[] = {"bench", "-f", path_.c_str()};
    config::settings_file f;
    f.parse_command_line(3, args);
    return f;
  }

 private:
  std::string dir_, path_;
};

void fill_hosts(core::global_var& g, int n) {
  g.Hosts.clear();
  for (int i = 0; i < n; ++i) {
    auto e = std::make_unique<core::ip_addr_list>();
    e->name = "host-" + std::to_string(i) + ".example.org";
    g.Hosts.add(std::move(e));
  }
}

// Every key already in the file: the save at every later exit.
void save_again(benchmark::State& state) {
  null_reporter desk;
  scratch_file file;
  config::settings_file settings = file.settings();
  core::global_var g;
  fill_hosts(g, static_cast<int>(state.range(0)));
  settings.save(g, desk, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(settings.save(g, desk, nullptr));
}

// An empty file: every key is new and inserted.
void first_save(benchmark::State& state) {
  null_reporter desk;
  scratch_file file;
  config::settings_file settings = file.settings();
  core::global_var g;
  fill_hosts(g, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(settings.save(g, desk, nullptr));
  }
}

void load(benchmark::State& state) {
  null_reporter desk;
  scratch_file file;
  config::settings_file settings = file.settings();
  {
    core::global_var g;
    fill_hosts(g, static_cast<int>(state.range(0)));
    settings.save(g, desk, nullptr);
  }
  for (auto _ : state) {
    core::global_var g;
    benchmark::DoNotOptimize(settings.load(g, desk, 0));
  }
}

}  // namespace

BENCHMARK(save_again)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(first_save)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(load)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
