// Where a request's time goes: the entry's steps run one prefix at a time through the
// module's own functions, against the quiet host, and each phase is the difference between
// two prefixes (best of five short rounds each, all in one call):
//   locate    the per-request resets and locating the block and the pointer list
//   walk      reading the pointer list, every unit fetched but not judged
//   validate  the verb's key table on every unit (messages for faulty ones included)
//   gate      the completion gate (VRN0127 for a rejected request)
//   execute   execution, without the returned values
//   returned  writing the returned values into the caller's units
//   entry     what VRNS099 adds around the steps: the lock, the trace events, register 15
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

#include "diag/messages.h"
#include "execute/execute.h"
#include "execute/execute_internal.h"
#include "execute/records.h"
#include "intake/locate.h"
#include "measure.h"
#include "refhost_charmap.h"
#include "svc99/host.h"
#include "validate/validate.h"
#include "workload.h"

namespace svc99::bench {
namespace {

test::LowArena &arena() {
  static test::LowArena a(256u << 20);
  return a;
}

Workload &prepared(int kind, std::size_t units) {
  static std::map<std::pair<int, std::size_t>, std::unique_ptr<Workload>> made;
  auto &w = made[{kind, units}];
  if (!w)
    w = std::make_unique<Workload>(kind < 0 ? make_growth(arena(), units) : make(arena(), static_cast<Kind>(kind)));
  return *w;
}

enum class Upto { locate, walk, validate, gate, execute };

// The steps of VRNS099 up to and including `upto`, as the entry takes them.
void steps(const test::Built &b, Upto upto) {
  Request &r = current_request();
  execute::reset();
  r.returned->clear();
  svc99_translate_fn *const translate = b.translate;
  const bool native = b.call_form == 0;
  intake::locate_block(r, b.registers, b.mode, &translate, &b.call_form, native ? &b.charset_flag : nullptr,
                       native ? &b.option2 : nullptr, native ? &b.option3 : nullptr);
  r.return_code = 0;
  r.set_error(0);
  r.set_info(0);
  reset_validated(r.verb(), r.blank());
  intake::locate_list(r);
  if (upto == Upto::locate) return;
  r.error_count = 0;
  if (upto == Upto::walk) {
    intake::walk_entries(r, [](Request &, uint32_t, uint8_t *) { return false; });
    return;
  }
  intake::walk(r);
  if (upto == Upto::validate) return;
  const bool rejected = r.error_count != 0;
  if (rejected) {
    diag::rejected(r);
    r.set_error(SVC99_ERR_INVALID_PARMLIST);
    r.return_code = 12;
  }
  if (upto == Upto::gate || rejected) return;
  execute::run(r);
}

void phases(benchmark::State &state, int kind, std::size_t units) {
  Workload &w = prepared(kind, units);
  CharmapFn *charmap = nullptr;
  if (w.ebcdic() && !(charmap = refhost_charmap())) {
    state.SkipWithError("the reference host's CHARMAP is not built");
    return;
  }
  install_quiet_host(charmap);
  w.first_run();
  const test::Built &b = w.built();
  auto upto = [&](Upto u) {
    return best_ns([&] {
      w.restore();
      steps(b, u);
      benchmark::ClobberMemory();
    });
  };
  for (auto _ : state) {
    w.restore();
    benchmark::DoNotOptimize(w.run());
  }
  const double whole = best_ns([&w] {
    w.restore();
    benchmark::DoNotOptimize(w.run());
  });
  // Every prefix starts by putting the return units back; that is no phase of the request.
  const double restore = best_ns([&w] { w.restore(); });
  const double locate = upto(Upto::locate) - restore, walk = upto(Upto::walk), validate = upto(Upto::validate),
               gate = upto(Upto::gate), executed = upto(Upto::execute);
  // The returned values by themselves, after a whole request has filled the records.
  w.restore();
  w.run();
  const double returned = std::max(0.0, best_ns([&w] {
                                          w.restore();
                                          execute::write_returned_values(current_request());
                                          benchmark::ClobberMemory();
                                        }) - restore);
  state.counters["locate"] = locate;
  state.counters["walk"] = walk - restore - locate;
  state.counters["validate"] = validate - walk;
  state.counters["gate"] = gate - validate;
  state.counters["execute"] = executed - gate - returned;
  state.counters["returned"] = returned;
  state.counters["entry"] = whole - executed;  // both include putting the units back
  state.counters["whole"] = whole - restore;
}

void phases_of(benchmark::State &state, Kind kind) { phases(state, static_cast<int>(kind), 0); }
void phases_grow(benchmark::State &state) { phases(state, -1, static_cast<std::size_t>(state.range(0))); }

BENCHMARK_CAPTURE(phases_of, typical_ascii, Kind::typical_ascii);
BENCHMARK_CAPTURE(phases_of, typical_ebcdic, Kind::typical_ebcdic);
BENCHMARK_CAPTURE(phases_of, rejected_10_faults, Kind::rejected);
BENCHMARK(phases_grow)->Arg(100)->Arg(1000)->Arg(32767);
BENCHMARK_CAPTURE(phases_of, dalvlser_255_volumes, Kind::many_volumes);
BENCHMARK_CAPTURE(phases_of, dalssprm_254x67, Kind::many_ssparms);

}  // namespace
}  // namespace svc99::bench
