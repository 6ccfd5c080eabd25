// Attributes copied into an allocation from a cataloged data set or from an existing DD.
#include <cstring>

#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "host/lowmem.h"
#include "host/services.h"

namespace svc99::execute {
namespace {

// The catalog service's arguments besides the record: the 8-byte area is the service's
// own from call to call (zero at load, never written here); the names area stays blank.
struct CatalogArgs {
  uint8_t area[8] = {};
  char names[260];
  uint8_t status[4] = {};
  CatalogArgs() { fill_blank(names, sizeof names); }
};

CatalogArgs &catalog_args() {
  static CatalogArgs args;
  return args;
}

CatalogRecord &catalog_record() {
  static CatalogRecord *record = lowmem::make<CatalogRecord>();
  return *record;
}

// A status no catalog service gives, so that a call that sets none counts as failed.
constexpr uint32_t status_unset = 0xFFFFFFFF;

}  // namespace

ResourceRequest &reference_request() {
  static ResourceRequest *record = lowmem::make<ResourceRequest>();
  return *record;
}

bool copy_from_catalog(Request &r) {
  const ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  CatalogRecord &cat = catalog_record();
  CatalogArgs &args = catalog_args();

  std::memset(&cat, 0, sizeof cat);
  fill_blank(cat.key_blanks, sizeof cat.key_blanks);
  const bool like = !is_blank(v.like_dsname);
  const uint8_t *name = like ? v.like_dsname : v.dcb_dsname;
  if (name[0] == '\'') {
    std::memcpy(cat.key, name + 1, sizeof cat.key);
    if (void *close = std::memchr(cat.key, '\'', sizeof cat.key)) *static_cast<char *>(close) = ' ';
  } else {
    std::memcpy(cat.key, name, sizeof cat.key);
  }

  store_be32(args.status, status_unset);
  host::dslocate("GU  ", args.area, reinterpret_cast<uint8_t *>(&cat), args.names, args.status);
  const uint32_t status = load_be32(args.status);
  if (status == SVC99_CATALOG_NOT_FOUND) {
    error(r, SVC99_ERR_MODEL_NOT_CATALOGED);
    return false;
  }
  if (status != SVC99_CATALOG_FOUND && status != SVC99_CATALOG_FOUND_4) {
    service_error(r, static_cast<int32_t>(status));
    return false;
  }

  std::memcpy(rq.dsorg, cat.dsorg, sizeof rq.dsorg);
  std::memcpy(rq.recfm, cat.recfm, sizeof rq.recfm);
  rq.lrecl = load_be16(cat.lrecl);
  rq.blksize = load_be16(cat.blksize);
  rq.keyoff = load_be32(cat.keyoff);
  rq.keylen = cat.keylen;
  if (like) {
    std::memcpy(rq.space_unit, cat.space_unit, sizeof rq.space_unit);
    rq.primary_qty = load_be16(cat.primary_qty);
    rq.secondary_qty = load_be16(cat.secondary_qty);
    rq.directory_qty = load_be16(cat.directory_qty);
  }
  return true;
}

bool copy_from_referenced_dd(Request &r) {
  const ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  ResourceRequest &ref = reference_request();

  const bool refdd = !is_blank(v.refdd_ddname);
  const bool dcbdd = !is_blank(v.dcb_ddname);
  ref.length = SVC99_RESOURCE_REQUEST_SIZE;
  std::memcpy(ref.ddname, refdd ? v.refdd_ddname : v.dcb_ddname, sizeof ref.ddname);
  if (host::allocsrv(SVC99_RM_FIND_DD, &ref) != 0) {
    error(r, SVC99_ERR_REFDD_NOT_FOUND);
    return false;
  }

  std::memcpy(rq.dsorg, ref.dsorg, sizeof rq.dsorg);
  rq.keylen = ref.keylen;
  std::memcpy(rq.recfm, ref.recfm, sizeof rq.recfm);
  rq.lrecl = ref.lrecl;
  rq.keyoff = ref.keyoff;
  if (dcbdd) rq.blksize = ref.blksize;
  if (refdd) {
    std::memcpy(rq.space_unit, ref.space_unit, sizeof rq.space_unit);
    rq.directory_qty = ref.directory_qty;
    std::memcpy(rq.ref_attributes, ref.ref_attributes, sizeof rq.ref_attributes);
  }
  return true;
}

}  // namespace svc99::execute
