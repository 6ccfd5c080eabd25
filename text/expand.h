// The requests one line of the request language stands for. Three forms of the keyword
// layer stand for more than one: `reuse` frees the DD first when the job step holds it,
// `free fi(a,b)` is one free per DD, and `free all` one free per DD the job step holds.
// The svc99 command and the program entries both perform exactly these, in this order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "language.h"

namespace svc99::cli {

// What a request of an expansion is there for.
enum class Expanded : unsigned char {
  written,     // the request as written, or the same for a further DD of `fi(a,b)`
  reuse_free,  // the free that `reuse` puts before the allocation
  free_all,    // the free of one DD of `free all`
};

// True when the request stands for more than itself and its further DDs: `reuse` and
// `free all` depend on the DDs the job step holds.
inline bool needs_job_step_dds(const Request &req) { return !req.reuse_ddname.empty() || req.free_all; }

// Hands each request of `req`'s expansion to `each(const Request &, Expanded, std::string_view
// ddname)` in order (ddname is the DD freed for reuse_free and free_all, else empty), until
// `each` returns false. `held()` gives the DD names the job step holds now (a
// std::vector<std::string>, in the order they are to be freed); it is asked once, before
// the first request, and only when needs_job_step_dds(req). Returns how many requests were
// handed over (the one refused by `each` included): 0 only for `free all` when the job step
// holds no DD. `held()` may hand back a list it keeps; it is read, not copied, and the frees
// are built into one request of the calling thread kept for them, so that after the first
// expansion they allocate nothing.
template <class Held, class Each>
std::size_t expand(const Request &req, Held &&held, Each &&each) {
  std::size_t n = 0;
  auto hand = [&](const Request &r, Expanded form, std::string_view ddname) {
    ++n;
    return each(r, form, ddname);
  };
  if (needs_job_step_dds(req)) {
    const std::vector<std::string> &dds = held();
    static thread_local Request freeing;
    if (req.free_all) {
      for (const std::string &dd : dds)
        if (!hand(free_request(dd, 0, freeing), Expanded::free_all, dd)) break;
      return n;
    }
    if (std::find(dds.begin(), dds.end(), req.reuse_ddname) != dds.end()) {
      const std::size_t column = req.units.empty() ? 0 : req.units.front().column;
      if (!hand(free_request(req.reuse_ddname, column, freeing), Expanded::reuse_free, req.reuse_ddname)) return n;
    }
  }
  if (!hand(req, Expanded::written, {})) return n;
  for (const Request &next : req.then)
    if (!hand(next, Expanded::written, {})) break;
  return n;
}

}  // namespace svc99::cli
