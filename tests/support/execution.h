// Drives execution directly, as the driver hands it a request after a walk without faults:
// a built request block becomes the request in progress, ValidatedRequest is reset for the
// test to fill by hand, and chosen units go into ReturnedUnitList.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "execute/records.h"
#include "intake/request.h"
#include "support/builder.h"

namespace svc99::test {

class DirectExecution {
 public:
  // return_entries: 1-based entries of b whose units are return units, in walk order.
  explicit DirectExecution(const Built &b, std::initializer_list<std::size_t> return_entries = {});

  ValidatedRequest &validated() const { return *records().validated; }
  // A text field of ValidatedRequest, blank-padded in the request's character set.
  template <std::size_t N>
  void text(uint8_t (&field)[N], std::string_view value) const {
    put_text(field, N, value);
  }

  // Runs execution; r15 is the return code the driver would store.
  Outcome run();

 private:
  void put_text(uint8_t *field, std::size_t width, std::string_view value) const;
  const Built &built_;
};

}  // namespace svc99::test
