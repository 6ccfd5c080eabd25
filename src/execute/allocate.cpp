// Verb 01: the resource request built from ValidatedRequest in a fixed order (a later step
// overwrites an earlier one), then prepare, allocate, complete and finish.
#include <cstring>

#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "host/lowmem.h"
#include "host/services.h"

namespace svc99::execute {
namespace {

constexpr uint8_t kind_temporary = 0x80, kind_dummy = 0x40, kind_sysout = 0x20, kind_terminal = 0x10;
constexpr uint8_t status_old = 0x01, status_shr = 0x08, disp_delete = 0x04;
constexpr uint8_t flag_on = 0x80;
constexpr uint8_t serializing_environment = 13;

template <std::size_t N>
void copy_field(char (&to)[N], const uint8_t (&from)[N]) {
  std::memcpy(to, from, N);
}

// Builds the record; false when a lookup, the generation or the date ended the request.
bool fill_record(Request &r) {
  const ValidatedRequest &v = *records().validated;
  ResourceRequest &rq = *records().request;
  ResourceRequestExt &ext = *records().ext;
  const uint8_t flag2 = r.block[SVC99_RB_S99FLAG2];

  // 1. Waiting, and a dynamic allocation.
  rq.wait_flags = (flag2 & 0x40) ? 0x80 : 0x81;
  rq.dynamic = flag_on;

  // 2. Attributes of a model data set, then of a referenced DD; the request's own override both.
  if ((!is_blank(v.like_dsname) || !is_blank(v.dcb_dsname)) && !copy_from_catalog(r)) return false;
  if ((!is_blank(v.refdd_ddname) || !is_blank(v.dcb_ddname)) && !copy_from_referenced_dd(r)) return false;

  // 3. DD name (a generated one when none is given) and data class.
  if (is_blank(v.ddname))
    std::memcpy(rq.ddname, "SYS00000", sizeof rq.ddname);
  else
    copy_field(rq.ddname, v.ddname);
  copy_field(rq.dataclass, v.dataclass);

  // 4. Data set name.
  if (!is_blank(v.dsname)) {
    resolve_dsname(v.dsname);
    if (dsname_buffer()[0] == '&')
      rq.alloc_kind = kind_temporary;
    else if (records().jobstep->environment == serializing_environment && !(flag2 & 0x80))
      rq.dsn_flag = flag_on;
  }

  // 5. Member or relative generation.
  if (!resolve_member(r)) return false;

  // 6. Status and dispositions; SHR cannot delete, so it becomes OLD.
  rq.status = v.status;
  rq.normal_disp = v.normal_disp;
  rq.cond_disp = v.cond_disp;
  if (rq.status == status_shr && (rq.normal_disp == disp_delete || rq.cond_disp == disp_delete)) rq.status = status_old;

  // 7. Space unit: tracks, cylinders or an average block length.
  const auto space_type = static_cast<int32_t>(load_be32(v.space_type));
  if (space_type == -1)
    std::memcpy(rq.space_unit, "TRK ", 4);
  else if (space_type == -2)
    std::memcpy(rq.space_unit, "CYL ", 4);
  else if (space_type != 0)
    store_le32(reinterpret_cast<uint8_t *>(rq.space_unit), static_cast<uint32_t>(space_type));

  // 8, 9. Quantities and space options.
  if (uint32_t q = load_be32(v.primary_qty)) rq.primary_qty = q;
  if (uint32_t q = load_be32(v.secondary_qty)) rq.secondary_qty = q;
  if (uint32_t q = load_be32(v.directory_qty)) rq.directory_qty = q;
  if (v.space_format) rq.space_format = v.space_format;
  if (v.release) rq.release = v.release;
  if (v.round) rq.round = v.round;

  // 10, 11. Volumes and unit.
  ext.volser_count = v.volser_count[3];
  if (ext.volser_count) {
    ext.volser_ptr = lowmem::addr32(v.volsers);
    note_area_written(v.volsers);  // the host may write where it is pointed
  }
  if (!is_blank(v.unit_name)) copy_field(ext.unit_name, v.unit_name);

  // 12. SYSOUT: each of these makes the allocation a SYSOUT data set.
  if (!is_blank(v.sysout_class)) {
    rq.sysout_class = static_cast<char>(v.sysout_class[0]);
    rq.alloc_kind = kind_sysout;
  }
  if (!is_blank(v.sysout_program)) {
    copy_field(rq.sysout_writer, v.sysout_program);
    rq.sysout_program_given = flag_on;
    rq.alloc_kind = kind_sysout;
  }
  if (!is_blank(v.sysout_form)) {
    copy_field(ext.sysout_form, v.sysout_form);
    rq.alloc_kind = kind_sysout;
  }
  if (uint32_t limit = load_be32(v.output_limit)) {
    rq.output_limit = limit;
    rq.alloc_kind = kind_sysout;
  }
  if (v.copies) {
    ext.copies[0] = v.copies;
    rq.alloc_kind = kind_sysout;
  }

  // 13 to 18.
  rq.close_unalloc = v.close_unalloc;
  if (v.label_type) ext.label_type = v.label_type;
  if (uint16_t seq = load_be16(v.dataset_seq)) rq.dataset_seq = seq;
  if (v.dummy) rq.alloc_kind = kind_dummy;
  if (!is_blank(v.fcb_image)) copy_field(ext.fcb_image, v.fcb_image);
  if (v.terminal) rq.alloc_kind = kind_terminal;
  if (!is_blank(v.ucs_image)) copy_field(ext.ucs_image, v.ucs_image);

  // 19. DCB attributes of the request itself.
  if (uint16_t b = load_be16(v.blksize)) rq.blksize = b;
  if (uint16_t code = load_be16(v.dsorg))
    if (const char *text = dsorg_text(code)) std::memcpy(rq.dsorg, text, 4);
  if (v.keylen) rq.keylen = v.keylen;
  if (v.line_spacing) rq.line_spacing = v.line_spacing;
  if (v.recfm)
    if (const char *text = recfm_text(v.recfm)) std::memcpy(rq.recfm, text, 4);

  // 20. Record lengths; variable records carry a 4-byte descriptor.
  const uint16_t lrecl = load_be16(v.lrecl);
  if (lrecl) rq.lrecl = rq.min_reclen = rq.max_datalen = lrecl;
  if (rq.recfm[0] == 'V') {
    rq.min_reclen = 1;
    if (lrecl > 4) rq.max_datalen = static_cast<uint16_t>(rq.max_datalen - 4);
  }

  // 21, 22.
  rq.permanent = v.permanent;
  rq.convertible = v.convertible;
  if (!is_blank(v.sysout_dest_user)) copy_field(rq.sysout_dest_user, v.sysout_dest_user);
  if (v.hold == flag_on) ext.hold = flag_on;
  if (!is_blank(v.sysout_user_id)) copy_field(rq.sysout_writer, v.sysout_user_id);

  // 23. Subsystem parameters stay in ValidatedRequest, which lives until the request ends.
  if (uint32_t n = load_be32(v.ssparm_length)) {
    ext.ssparm_ptr = lowmem::addr32(v.ssparms);
    note_area_written(v.ssparms);
    ext.ssparm_length = n;
  }

  // 24. Character arrangement tables.
  fill_blank(ext.chars_tables, sizeof ext.chars_tables);
  const uint32_t tables = load_be32(v.chars_count);
  std::memcpy(ext.chars_tables, v.chars_tables, 4 * (tables < 4 ? tables : 4));

  // 25. Copy groups replace the copy count.
  const uint32_t groups = load_be32(v.copy_group_count);
  std::memcpy(ext.copies, v.copy_groups, groups < 8 ? groups : 8);

  // 26. Expiration date.
  if (!convert_expiration_date(r)) return false;

  // 27. A VSAM record organisation replaces organisation and record format.
  if (v.recorg) {
    std::memcpy(rq.dsorg, "VSAM", 4);
    if (const char *text = recorg_text(v.recorg)) std::memcpy(rq.recfm, text, 4);
  }
  if (uint32_t off = load_be32(v.keyoff)) rq.keyoff = off;

  // 28. A library data set type without an organisation makes a partitioned data set.
  if ((v.dsntype == 0x40 || v.dsntype == 0x80) &&
      (std::memcmp(rq.dsorg, "    ", 4) == 0 || std::memcmp(rq.dsorg, "?   ", 4) == 0))
    std::memcpy(rq.dsorg, "PO  ", 4);

  // 29.
  if (v.spin) ext.spin = v.spin;
  return true;
}

// Outcomes of RM_ALLOCATE and RM_ALLOC_COMPLETE that have an S99ERROR of their own.
struct ResultRow {
  int32_t first, last;
  uint16_t error;
};
constexpr ResultRow allocate_results[] = {
    {SVC99_RM_DDNAME_IN_USE, SVC99_RM_DDNAME_IN_USE, SVC99_ERR_DDNAME_IN_USE},
    {SVC99_RM_INCONSISTENT, SVC99_RM_INCONSISTENT, SVC99_ERR_INCONSISTENT},
    {SVC99_RM_TABLE_FULL, SVC99_RM_NO_ROOM, SVC99_ERR_NO_ROOM},
    {SVC99_RM_NOT_CATALOGED, SVC99_RM_NOT_CATALOGED, SVC99_ERR_NOT_CATALOGED},
    {SVC99_RM_ALREADY_CATALOGED, SVC99_RM_NO_SPACE_GIVEN, SVC99_ERR_NEW_REFUSED},
    {SVC99_RM_DSN_CONFLICT, SVC99_RM_DSN_CONFLICT, SVC99_ERR_DSN_UNAVAILABLE},
    {SVC99_RM_UNUSABLE_NAME_FIRST, SVC99_RM_UNUSABLE_NAME_LAST, SVC99_ERR_UNUSABLE_NAME},
};
constexpr ResultRow complete_results[] = {
    {SVC99_RM_DSN_CONFLICT, SVC99_RM_DSN_CONFLICT, SVC99_ERR_DSN_UNAVAILABLE},
    {SVC99_RM_UNUSABLE_NAME_FIRST, SVC99_RM_UNUSABLE_NAME_LAST, SVC99_ERR_UNUSABLE_NAME},
};

// Maps a nonzero result: its own error, or a service error. True when result is 0.
template <std::size_t N>
bool map_result(Request &r, int32_t result, const ResultRow (&rows)[N]) {
  if (result == 0) return true;
  for (const ResultRow &row : rows)
    if (result >= row.first && result <= row.last) {
      error(r, row.error);
      return false;
    }
  service_error(r, result);
  return false;
}

}  // namespace

void perform_allocation(Request &r) {
  if (!fill_record(r)) return;
  ResourceRequest *rq = records().request;

  const int32_t prepared = host::allocsrv(SVC99_RM_ALLOC_PREPARE, rq);
  if (prepared != 0) {
    service_error(r, prepared);
    return;
  }
  if (map_result(r, host::allocsrv(SVC99_RM_ALLOCATE, rq), allocate_results))
    map_result(r, host::allocsrv(SVC99_RM_ALLOC_COMPLETE, rq), complete_results);
  // Finishing runs whatever came before; its failure counts only when nothing else failed.
  const int32_t finished = host::allocsrv(SVC99_RM_ALLOC_FINISH, rq);
  if (finished != 0 && r.return_code == 0) service_error(r, finished);
}

}  // namespace svc99::execute
