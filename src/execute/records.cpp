/*
 * Holds the single set of request records, returns them to a known state between requests, and
 * turns attribute codes into four-character texts. A reset skips the two large text areas while
 * the remembered blank shows they are still filled, so a writer that fails to report its change
 * leaves old data for the next request. The resource records are instead overwritten whole from a
 * prebuilt image.
 */
#include "execute/records.h"

#include <cstring>

#include "host/bytes.h"
#include "host/lowmem.h"

namespace svc99 {

Records &records() {
  // Allocated on the first call and kept, so the 32-bit extension address stored in the initial
  // image stays valid.
  static Records r{lowmem::make<ValidatedRequest>(), lowmem::make<ResourceRequest>(),
                   lowmem::make<ResourceRequestExt>(), lowmem::make<JobStepInfo>()};
  return r;
}

namespace {
// The blank that each large area holds throughout, or 0 when that is not known.
uint8_t ssparms_blank = 0;
uint8_t volsers_blank = 0;

void reset_area(uint8_t *area, std::size_t size, uint8_t blank, uint8_t &state) {
  // After a reset with X'40', a second one with X'40' skips the 17,272 bytes of ssparms, while
  // X'20' refills them.
  if (state == blank) return;
  std::memset(area, blank, size);
  state = blank;
}
}  // namespace

void reset_validated(uint8_t verb, uint8_t blank) {
  ValidatedRequest &v = *records().validated;
  auto *bytes = reinterpret_cast<uint8_t *>(&v);
  std::memset(bytes, 0, validated_text_offset);
  // Fills by field order: every field declared between ddname and ssparms is blanked here, without
  // being named.
  std::memset(v.ddname, blank, static_cast<std::size_t>(v.ssparms - v.ddname));
  reset_area(v.ssparms, sizeof v.ssparms, blank, ssparms_blank);
  std::memset(v.sysout_user_id, blank, static_cast<std::size_t>(v.volsers - v.sysout_user_id));
  reset_area(v.volsers, sizeof v.volsers, blank, volsers_blank);
  v.verb = verb;
}

void note_area_written(const void *field) {
  const ValidatedRequest &v = *records().validated;
  const auto *p = static_cast<const uint8_t *>(field);
  // Only the start address is tested, so callers must pass a pointer inside the area, not one
  // before it.
  if (p >= v.ssparms && p < v.ssparms + sizeof v.ssparms) ssparms_blank = 0;
  if (p >= v.volsers && p < v.volsers + sizeof v.volsers) volsers_blank = 0;
}

void note_text_changed() { ssparms_blank = volsers_blank = 0; }

namespace {

// ResourceRequest and its extension as every execution starts them; built once, at the
// first execution, and copied at each execution.
struct InitialRecords {
  ResourceRequest rq;
  ResourceRequestExt ext;
};

InitialRecords initial_records() {
  // Fields not set below start at zero; wait_for_unallocation relies on this, as it polls while
  // result_cell is 0.
  InitialRecords init{};
  ResourceRequest &rq = init.rq;
  ResourceRequestExt &ext = init.ext;
  rq.length = SVC99_RESOURCE_REQUEST_SIZE;
  rq.version = 2;
  ext.length = SVC99_RESOURCE_REQUEST_EXT_SIZE;
  ext.version = 2;
  rq.ext_ptr = lowmem::addr32(records().ext);

  fill_blank(rq.ddname, sizeof rq.ddname);
  fill_blank(rq.member, sizeof rq.member);
  fill_blank(rq.space_unit, sizeof rq.space_unit);
  fill_blank(rq.sysout_writer, sizeof rq.sysout_writer);
  rq.sysout_class = ' ';
  fill_blank(rq.sysout_dest_user, sizeof rq.sysout_dest_user);
  fill_blank(rq.dataclass, sizeof rq.dataclass);
  fill_blank(rq.ref_attributes, sizeof rq.ref_attributes);
  rq.reserved75 = ' ';
  fill_blank(ext.sysout_form, sizeof ext.sysout_form);
  fill_blank(ext.unit_name, sizeof ext.unit_name);
  fill_blank(ext.ucs_image, sizeof ext.ucs_image);
  fill_blank(ext.fcb_image, sizeof ext.fcb_image);

  std::memcpy(rq.dsorg, "?   ", 4);
  std::memcpy(rq.recfm, "?   ", 4);
  std::memcpy(rq.reserved_text, "?   ", 4);
  // One fill covers both fields, so reserved_digits must directly follow expiration_date.
  std::memset(rq.expiration_date, '0', sizeof rq.expiration_date + sizeof rq.reserved_digits);

  rq.line_spacing = 0x09;
  ext.copies[0] = 1;
  ext.label_type = 1;
  return init;
}

}  // namespace

void init_resource_request() {
  static const InitialRecords initial = initial_records();
  Records &rec = records();
  std::memcpy(rec.request, &initial.rq, sizeof initial.rq);
  std::memcpy(rec.ext, &initial.ext, sizeof initial.ext);
}

const char *dsorg_text(uint16_t code) {
  // Whole codes are matched, not bits: X'4100' gives "PSU ", but X'4200' gives null.
  switch (code) {
    case 0x4000: return "PS  ";
    case 0x4100: return "PSU ";
    case 0x2000: return "DA  ";
    case 0x2100: return "DAU ";
    case 0x0200: return "PO  ";
    case 0x0300: return "POU ";
    case 0x0008: return "VSAM";
    default: return nullptr;
  }
}

const char *recfm_text(uint8_t recfm) {
  struct Row {
    uint8_t byte;
    const char *text;
  };
  static constexpr Row rows[] = {
      {0x80, "F   "}, {0x82, "FM  "}, {0x84, "FA  "}, {0x90, "FB  "}, {0x92, "FBM "}, {0x94, "FBA "}, {0x88, "FS  "},
      {0x8A, "FSM "}, {0x8C, "FSA "}, {0x98, "FBS "}, {0x9A, "FBSM"}, {0x9C, "FBSA"}, {0x40, "V   "}, {0x42, "VM  "},
      {0x44, "VA  "}, {0x50, "VB  "}, {0x52, "VBM "}, {0x54, "VBA "}, {0x48, "VS  "}, {0x4A, "VSM "}, {0x4C, "VSA "},
      {0x58, "VBS "}, {0x5A, "VBSM"}, {0x5C, "VBSA"}, {0xC0, "U   "}, {0x4E, "VREC"}, {0x4F, "LSEQ"},
  };
  // The byte must equal a row exactly: X'90' gives "FB  ", while X'10' alone gives null.
  for (const Row &row : rows)
    if (row.byte == recfm) return row.text;
  return nullptr;
}

const char *recorg_text(uint8_t recorg) {
  // recorg_byte reverses this mapping when values are returned, and is given the request's recfm
  // field to read.
  switch (recorg) {
    case 0x80: return "KS  ";
    case 0x40: return "ES  ";
    case 0x20: return "RR  ";
    case 0x10: return "LS  ";
    default: return nullptr;
  }
}

}  // namespace svc99
