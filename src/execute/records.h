// The request records: what validation accepted (ValidatedRequest), and the records
// exchanged with the resource manager (ResourceRequest, its extension, JobStepInfo).
#pragma once

#include <cstddef>
#include <cstdint>

#include "svc99/host.h"

namespace svc99 {

#pragma pack(push, 1)

// Everything validation accepted. Numbers are kept as the text unit carried them
// (big-endian); texts in the caller's character set until execution converts the text
// part, which is contiguous from ddname to volsers.
struct ValidatedRequest {
  // Numeric part.
  uint8_t verb;
  uint8_t terminal;
  uint8_t status;
  uint8_t normal_disp;
  uint8_t cond_disp;
  uint8_t space_type[4];
  uint8_t primary_qty[4];
  uint8_t secondary_qty[4];
  uint8_t directory_qty[4];
  uint8_t space_format;
  uint8_t release;
  uint8_t round;
  uint8_t volser_count[4];
  uint8_t output_limit[4];
  uint8_t copies;
  uint8_t hold;
  uint8_t nohold;
  uint8_t spin;
  uint8_t dataset_seq[2];
  uint8_t label_type;
  uint8_t dummy;
  uint8_t blksize[2];
  uint8_t lrecl[2];
  uint8_t dsorg[2];
  uint8_t recfm;
  uint8_t keylen;
  uint8_t keyoff[4];
  uint8_t recorg;
  uint8_t close_unalloc;
  uint8_t permanent;
  uint8_t convertible;
  uint8_t line_spacing;
  uint8_t dsntype;
  uint8_t ssparm_length[4];
  uint8_t chars_count[4];
  uint8_t copy_group_count[4];
  uint8_t copy_groups[8];

  // Text part.
  uint8_t ddname[8];
  uint8_t dsname[46];
  uint8_t dcb_dsname[46];
  uint8_t like_dsname[46];
  uint8_t dcb_ddname[8];
  uint8_t refdd_ddname[8];
  uint8_t member[8];
  uint8_t dataclass[8];
  uint8_t sysout_class[1];
  uint8_t sysout_program[8];
  uint8_t sysout_form[4];
  uint8_t sysout_dest_user[8];
  uint8_t fcb_image[4];
  uint8_t ucs_image[4];
  uint8_t unit_name[8];
  uint8_t expiration_date[7];
  uint8_t ssparms[254 * 68];
  uint8_t sysout_user_id[8];
  uint8_t chars_tables[16];
  uint8_t volsers[255 * 6];
};

#pragma pack(pop)

constexpr std::size_t validated_text_offset = offsetof(ValidatedRequest, ddname);
constexpr std::size_t validated_text_size = sizeof(ValidatedRequest) - validated_text_offset;
static_assert(validated_text_size == 19048, "text part is 19,048 bytes from ddname to volsers");
static_assert(offsetof(ValidatedRequest, volsers) + sizeof(ValidatedRequest::volsers) == sizeof(ValidatedRequest));

using ResourceRequest = svc99_resource_request;
using ResourceRequestExt = svc99_resource_request_ext;
using JobStepInfo = svc99_jobstep_info;
using CatalogRecord = svc99_catalog_record;

// The module's records, all in the low work area.
struct Records {
  ValidatedRequest *validated;
  ResourceRequest *request;
  ResourceRequestExt *ext;
  JobStepInfo *jobstep;
};

Records &records();

// Numeric part to zero bytes, text part to blank (X'40' or X'20'), verb to S99VERB.
void reset_validated(uint8_t verb, uint8_t blank);

// The subsystem-parameter and volume areas are nearly all of the text part, and most
// requests never touch them: the reset rewrites each one only after something may have
// changed it. Whatever writes there (validation, the conversion, a host given their
// address, a test) says so through one of these.
void note_area_written(const void *field);  // the area that holds field, if any
void note_text_changed();                   // both areas

// Initialises ResourceRequest and its extension as every executed request starts them.
void init_resource_request();

// The organisation text for a ValidatedRequest.dsorg code; null when the code has none.
const char *dsorg_text(uint16_t code);
// The record-format text for a ValidatedRequest.recfm byte; null when the byte has none.
const char *recfm_text(uint8_t recfm);
// The VSAM record-organisation text for ValidatedRequest.recorg; null for other values.
const char *recorg_text(uint8_t recorg);

}  // namespace svc99
