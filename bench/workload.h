// The requests the benchmark and the heap-allocation test send, a host whose services do
// nothing but succeed, and the unavoidable work of a request written as plain memory
// operations over buffers of the same sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/arena.h"
#include "support/builder.h"

namespace svc99::bench {

// Installs, through svc99_set_resolver, services that succeed without allocating: VRNMSG,
// ALLOCSRV, RUNSRV, DSLOCATE and the trace facility return 0; CHARMAP converts through one
// IBM-1047 table with a plain byte loop (the same loop the EBCDIC limit runs).
void install_quiet_host();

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

  std::size_t unit_count() const { return units_.size(); }
  // Bytes of all text units together: what reading each unit once touches.
  std::size_t unit_bytes() const { return unit_bytes_; }
  bool ebcdic() const { return built_.charset_flag != 0; }

  // The unavoidable work of this request: reset a ValidatedRequest-sized buffer (zero
  // numeric part, blank text part), initialise 620 bytes of host records, read every text
  // unit once, and for EBCDIC one table conversion over the 19,048-byte text part.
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
