// Execution of verbs 02 to 07: unallocation with its overrides and wait, the refusal of
// concatenation, deconcatenation and remove in-use, DD-name allocation and the lookups of
// information retrieval. The text part of ValidatedRequest is ASCII by now.
#include <cstring>

#include "diag/messages.h"
#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "host/services.h"

namespace svc99::execute {
namespace {

// One row per verb code 0 to 7; issued blank-padded to 31 characters.
constexpr const char *verb_descriptions[8] = {
    "Unknown Verb code",
    "Allocate DSN",
    "Unallocate DSN or DD",
    "Concatenate Data Sets",
    "Deconcatenate Data Sets",
    "Remove \"in-use\" attribute",
    "Allocate DD",
    "Information Retrieval",
};

int32_t call(int32_t function) { return host::allocsrv(function, records().request); }

// The DD named in the request becomes the one the record describes. False (X'0438') when
// the resource manager does not know it.
bool find_named_dd(Request &r) {
  ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  std::memcpy(rq.ddname, v.ddname, sizeof rq.ddname);
  if (call(SVC99_RM_FIND_DD) == 0) return true;
  error(r, SVC99_ERR_DDNAME_NOT_FOUND);
  return false;
}

// The DD that holds the named data set, under serialization. False (X'0440') when no DD
// holds it, or when a DD name was also given and names another DD.
bool find_dd_of_dataset(Request &r) {
  ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  resolve_dsname(v.dsname);
  if (!is_blank(v.member)) std::memcpy(rq.member, v.member, sizeof rq.member);
  acquire();
  if (call(SVC99_RM_FIND_DSN) != 0) {
    release();
    error(r, SVC99_ERR_DSN_NOT_FOUND);
    return false;
  }
  const int32_t held = call(SVC99_RM_DD_OF_DSN);
  release();
  const bool other_dd = !is_blank(v.ddname) && std::memcmp(v.ddname, rq.ddname, sizeof rq.ddname) != 0;
  if (held == 0 || other_dd || is_blank(rq.ddname, sizeof rq.ddname)) {
    error(r, SVC99_ERR_DSN_NOT_FOUND);
    return false;
  }
  return true;
}

// Copies each override that was given into the located DD's record; each one copied sets
// the override indicator.
void apply_overrides() {
  ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  ResourceRequestExt &ext = *records().ext;
  char &overridden = override_indicator();
  if (v.normal_disp != 0) {
    rq.normal_disp = v.normal_disp;
    overridden = '1';
  }
  // Hold is applied after no-hold, so hold wins when both are given.
  if (v.nohold == 0x80) {
    ext.hold = 0;
    overridden = '1';
  }
  if (v.hold == 0x80) {
    ext.hold = 0x80;
    overridden = '1';
  }
  if (!is_blank(v.sysout_class)) {
    rq.sysout_class = static_cast<char>(v.sysout_class[0]);
    overridden = '1';
  }
  if (!is_blank(v.sysout_dest_user)) {
    std::memcpy(rq.sysout_dest_user, v.sysout_dest_user, sizeof rq.sysout_dest_user);
    overridden = '1';
  }
  if (!is_blank(v.sysout_user_id)) {
    std::memcpy(rq.sysout_writer, v.sysout_user_id, sizeof rq.sysout_writer);
    overridden = '1';
  }
  // Only spin X'80' overrides; X'40' (unallocate at end of step) changes nothing.
  if (v.spin == 0x80) {
    ext.spin = 0x80;
    overridden = '1';
  }
}

// The host reports the end of a waiting unallocation in result_cell; the module polls until
// the host has set it or a call fails, and the cell is the unallocation's result.
int32_t wait_for_unallocation(const char saved_ddname[8]) {
  ResourceRequest &rq = *records().request;
  std::memcpy(rq.ddname, saved_ddname, sizeof rq.ddname);
  int32_t last = call(SVC99_RM_FIND_DD);
  while (last == 0 && rq.result_cell == 0) last = call(SVC99_RM_POLL);
  return rq.result_cell;
}

void unallocate_dd(Request &r) {
  ResourceRequest &rq = *records().request;
  acquire();
  char saved_ddname[8];
  std::memcpy(saved_ddname, rq.ddname, sizeof saved_ddname);
  int32_t result = call(SVC99_RM_UNALLOCATE);
  if (result == 0) {
    call(SVC99_RM_UNALLOC_COMPLETE);
  } else if (result == SVC99_RM_UNUSABLE_NAME_LAST) {  // 10044; 10041 to 10043 are service errors here
    error(r, SVC99_ERR_UNUSABLE_NAME);
  } else {
    if (result == SVC99_RM_WAIT) result = wait_for_unallocation(saved_ddname);
    if (result == SVC99_RM_IN_USE)
      error(r, SVC99_ERR_DD_OPEN);
    else
      service_error(r, result);
  }
  release();
}

// Verbs that are validated but not performed: VRN0132 with the verb's own description.
void refuse(Request &r) {
  char description[31];
  copy_text(description, sizeof description, verb_descriptions[r.verb() < 8 ? r.verb() : 0]);
  diag::not_performed(r, description);
  error(r, SVC99_ERR_NOT_PERFORMED);
}

}  // namespace

void perform_unallocation(Request &r) {
  ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  if (!is_blank(v.dsname) && !find_dd_of_dataset(r)) return;
  if (!is_blank(v.ddname) && !find_named_dd(r)) return;
  if (rq.open_count != 0) {
    error(r, SVC99_ERR_DD_OPEN);
    return;
  }
  apply_overrides();
  if (override_indicator() == '1') {
    const int32_t result = call(SVC99_RM_UPDATE_DD);
    if (result != 0) {
      service_error(r, result);
      return;
    }
  }
  unallocate_dd(r);
}

void perform_concatenation(Request &r) { refuse(r); }
void perform_deconcatenation(Request &r) { refuse(r); }
void perform_remove_inuse(Request &r) { refuse(r); }

void perform_ddname_allocation(Request &r) {
  if (!find_named_dd(r)) return;
  const ResourceRequest &rq = *records().request;
  if (rq.permanent == 0 || rq.convertible == 0x80) error(r, SVC99_ERR_DD_NOT_PERMANENT);
}

void perform_info_retrieval(Request &r) {
  ValidatedRequest &v = *records().validated;
  if (!is_blank(v.ddname) && !find_named_dd(r)) return;
  if (!is_blank(v.dsname)) find_dd_of_dataset(r);
}

}  // namespace svc99::execute
