// The requests the benchmark and the heap-allocation test send, a host whose services do
// nothing but succeed, and the unavoidable work of a request written as plain memory
// operations over buffers of the same sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/arena.h"
#include "support/builder.h"

namespace svc99::bench {

// A CHARMAP entry, as svc99/host.h declares it.
using CharmapFn = int32_t(const uint8_t control[8], const uint8_t length[4], uint8_t *data);

// Installs, through svc99_set_resolver, services that succeed without allocating: VRNMSG,
// ALLOCSRV, RUNSRV, DSLOCATE and the trace facility return 0. CHARMAP is `charmap` when
// given (the benchmark hands over the reference host's), otherwise one IBM-1047 table with
// a plain byte loop; the EBCDIC limit converts with the same one.
void install_quiet_host(CharmapFn *charmap = nullptr);

// The text part converted in place to ASCII, or back, with the CHARMAP installed.
void convert_to_ascii(uint8_t *data, std::size_t n);
void convert_to_ebcdic(uint8_t *data, std::size_t n);

// The plain byte-table conversion of the quiet host's CHARMAP.
void table_to_ascii(uint8_t *data, std::size_t n);
void table_to_ebcdic(uint8_t *data, std::size_t n);

// One prepared request. Return units are written by every run; restore() puts their bytes
// back as the caller built them, so every run sees the same request.
class Workload {
 public:
  Workload(test::RequestBuilder &builder, std::vector<std::size_t> return_entries);

  test::Outcome run();
  void restore();
  // The first run: for EBCDIC it also keeps the text part as the module hands it to
  // CHARMAP, so that the limit converts the same bytes.
  test::Outcome first_run();
  // The text part as the module converts it (EBCDIC requests, after first_run()).
  const std::vector<uint8_t> &text_part() const { return text_part_; }

  std::size_t unit_count() const { return units_.size(); }
  const test::Built &built() const { return built_; }
  // Bytes of all text units together: what reading each unit once touches.
  std::size_t unit_bytes() const { return unit_bytes_; }
  bool ebcdic() const { return built_.charset_flag != 0; }

  // The unavoidable work of this request: reset a ValidatedRequest-sized buffer (zero
  // numeric part, blank text part), initialise 620 bytes of host records, read every text
  // unit once, and for EBCDIC place the request's texts and convert the 19,048-byte text
  // part with the CHARMAP installed.
  void limit();

 private:
  struct Saved {
    uint8_t *at;
    std::vector<uint8_t> bytes;
  };
  test::Built built_;
  std::vector<const uint8_t *> units_;
  std::vector<std::size_t> sizes_;
  std::vector<Saved> saved_;
  std::size_t unit_bytes_ = 0;
  std::vector<uint8_t> text_part_;
  // Runs of the text part that are not blank: (offset, length).
  std::vector<std::pair<std::size_t, std::size_t>> texts_;
};

// The request kinds measured. Each builds into arena.
enum class Kind {
  typical_ascii,   // allocation, 10 units (3 of them return units)
  typical_ebcdic,  // the same in EBCDIC
  rejected,        // allocation with 10 faulty units
  info_retrieval,  // verb 07: a DD name and 10 return keys
  unallocation,    // verb 02 by DD name
  many_volumes,    // allocation with DALVLSER of 255 volumes
  many_ssparms,    // allocation with DALSSPRM of 254 parameters of 67 characters
};
Workload make(test::LowArena &arena, Kind kind);
// An allocation of n units: the typical allocation's units repeated in order, in mode X'000B'.
Workload make_growth(test::LowArena &arena, std::size_t n);

const char *kind_name(Kind kind);

// Bytes of records the limit resets and converts: ValidatedRequest, the 620 bytes of host
// records, and for EBCDIC the text part once more.
std::size_t limit_record_bytes(bool ebcdic);

}  // namespace svc99::bench
