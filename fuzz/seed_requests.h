// Requests of every verb, valid and faulty, in every addressing mode, call form and
// character set, with a few host behaviours: the seeds of the fuzz corpora and the mix of
// the stress run.
#pragma once

#include <vector>

#include "harness.h"

namespace svc99::fuzz {

std::vector<Spec> seed_requests();

}  // namespace svc99::fuzz
