/* svc99: what a host implements for the dynamic-allocation module. Every service is found
   by its name (dlsym(RTLD_DEFAULT, name) or the resolver of svc99.h). Records exchanged with
   ALLOCSRV and RUNSRV are native (little-endian); the catalog record and its status are
   big-endian; every 4-byte address is a native 32-bit address below 4 GiB. */
#ifndef SVC99_HOST_H
#define SVC99_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define SVC99_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define SVC99_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- Service signatures ---------------------------------------------------------------- */

/* The module finds these functions by name at run time, so a host that defines them must
   export them even when it builds with -fvisibility=hidden: the declarations carry default
   visibility, and a definition that follows them keeps it. */
#define SVC99_HOST_SERVICE __attribute__((visibility("default")))

/* Message service: 1 to 3 inserts; absent inserts are NULL. Each insert: a big-endian
   halfword n, then n ASCII characters. */
SVC99_HOST_SERVICE int32_t VRNMSG(const char id[7], const uint8_t control[3], const uint8_t *insert1,
                                  const uint8_t *insert2, const uint8_t *insert3);

/* EBCDIC/ASCII conversion in place; length is a big-endian 32-bit count. control[0] is the
   direction: 0 EBCDIC to ASCII, 1 ASCII to EBCDIC. */
SVC99_HOST_SERVICE int32_t CHARMAP(const uint8_t control[8], const uint8_t length[4], uint8_t *data);

/* Job-step resource manager and execution manager: function code by value. */
SVC99_HOST_SERVICE int32_t ALLOCSRV(int32_t function, void *record);
SVC99_HOST_SERVICE int32_t RUNSRV(int32_t function, void *record);

/* Catalog; status is a big-endian 32-bit value the service sets. */
SVC99_HOST_SERVICE int32_t DSLOCATE(const char function[4], uint8_t area[8], uint8_t *catalog_record, char names[260],
                                    uint8_t status[4]);

/* Trace facility; all words native 32-bit. */
SVC99_HOST_SERVICE int32_t HXT_TRACER_GET(int32_t flags, const char component[16], int32_t *handle);
SVC99_HOST_SERVICE int32_t HXT_COMP_PROPERTY_GET(int32_t flags, const int32_t *handle, const char property[10],
                                                 int32_t zero, int32_t *value);
SVC99_HOST_SERVICE int32_t HXT_TRACER_LEVEL_GET(int32_t flags, const int32_t *handle, int32_t *level);
SVC99_HOST_SERVICE int32_t HXT_TRACER_NOTIFY(int32_t flags, const uint32_t block[3]);
SVC99_HOST_SERVICE int32_t HXT_TRACE(int32_t flags, const int32_t *handle, const uint32_t params[8]);

/* Console and run stop, used only when the trace set-up fails. */
SVC99_HOST_SERVICE int32_t HOST_DISPLAY(const char *text, int32_t length, int32_t end_line);
SVC99_HOST_SERVICE void HOST_STOP_RUN(int32_t status);

/* ---- ALLOCSRV function codes ----------------------------------------------------------- */
#define SVC99_RM_JOBSTEP_INFO 1
#define SVC99_RM_FIND_DSN 4
#define SVC99_RM_FIND_DD 5
#define SVC99_RM_DD_OF_DSN 8
#define SVC99_RM_POLL 9
#define SVC99_RM_UPDATE_DD 12
#define SVC99_RM_END_REQUEST 13
#define SVC99_RM_UNALLOC_COMPLETE 14
#define SVC99_RM_ALLOCATE 19
#define SVC99_RM_ALLOC_COMPLETE 21
#define SVC99_RM_UNALLOCATE 22
#define SVC99_RM_ALLOC_PREPARE 36
#define SVC99_RM_ALLOC_FINISH 37

/* ---- RUNSRV function codes ------------------------------------------------------------- */
#define SVC99_EM_SERIALIZE 60
#define SVC99_EM_RELEASE 61

/* ---- ALLOCSRV results that the module tells apart -------------------------------------- */
#define SVC99_RM_DDNAME_IN_USE 10001       /* S99ERROR X'0410' */
#define SVC99_RM_INCONSISTENT 10002        /* X'048C' */
#define SVC99_RM_TABLE_FULL 10006          /* X'0448' */
#define SVC99_RM_NO_ROOM 10007             /* X'0448' */
#define SVC99_RM_NOT_CATALOGED 10009       /* X'1708' */
#define SVC99_RM_IN_USE 10025              /* X'0420' */
#define SVC99_RM_WAIT 10035                /* unallocation waits; result_cell has the outcome */
#define SVC99_RM_ALREADY_CATALOGED 10036   /* X'03F6' */
#define SVC99_RM_NO_SPACE_GIVEN 10037      /* X'03F6' */
#define SVC99_RM_DSN_CONFLICT 10040        /* X'0210' */
#define SVC99_RM_UNUSABLE_NAME_FIRST 10041 /* 10041 to 10044: X'0368' */
#define SVC99_RM_UNUSABLE_NAME_LAST 10044

/* ---- Catalog statuses ------------------------------------------------------------------ */
#define SVC99_CATALOG_FOUND 0
#define SVC99_CATALOG_FOUND_4 4
#define SVC99_CATALOG_NOT_FOUND 16

/* ---- Message ids ----------------------------------------------------------------------- */
/* Every id the module passes to VRNMSG (7 characters, no NUL is passed). docs/messages.md
   gives each one's inserts and meaning. */
#define SVC99_MSG_COUNT "VRN0101"                 /* count, ordinal, key */
#define SVC99_MSG_LENGTH "VRN0102"                /* length, ordinal, key */
#define SVC99_MSG_STATUS_DISP "VRN0103"           /* value, ordinal, key */
#define SVC99_MSG_SPACE_FORMAT "VRN0104"          /* value, ordinal, key: DALSPFRM */
#define SVC99_MSG_LABEL_TYPE "VRN0105"            /* DALLABEL */
#define SVC99_MSG_PASSWORD "VRN0106"              /* DALPASPR */
#define SVC99_MSG_INOUT "VRN0107"                 /* DALINOUT */
#define SVC99_MSG_FCB_OPTION "VRN0108"            /* DALFCBAV */
#define SVC99_MSG_UNSUPPORTED "VRN0109"           /* ordinal, key */
#define SVC99_MSG_NOT_SUPPORTED_WARNING "VRN0110" /* ordinal, key */
#define SVC99_MSG_UNKNOWN_KEY "VRN0111"           /* ordinal, key */
#define SVC99_MSG_RECORG "VRN0112"                /* value, ordinal, key: DALRECO */
#define SVC99_MSG_AVGREC "VRN0113"                /* DALAVGR */
#define SVC99_MSG_DSNTYPE "VRN0114"               /* DALDSNT, first test */
#define SVC99_MSG_SPIN "VRN0115"                  /* DALSPIN, DUNSPIN */
#define SVC99_MSG_PATH_DISP "VRN0116"             /* DALPNDS, DALPCDS, DUNOVPDS */
#define SVC99_MSG_BUFFER_TECHNIQUE "VRN0117"      /* DALBFTEK */
#define SVC99_MSG_BUFFER_ALIGNMENT "VRN0118"      /* DALBFALN */
#define SVC99_MSG_DSORG "VRN0119"                 /* DALDSORG first test, DALSSATT */
#define SVC99_MSG_ERROR_OPTION "VRN0120"          /* DALEROPT */
#define SVC99_MSG_TRC "VRN0121"                   /* DALMTRC */
#define SVC99_MSG_LINE_SPACING "VRN0122"          /* DALPRTSP */
#define SVC99_MSG_RECFM "VRN0123"                 /* DALRECFM, first test */
#define SVC99_MSG_UNKNOWN_VERB "VRN0124"          /* verb */
#define SVC99_MSG_BURST "VRN0125"                 /* DALBURST */
#define SVC99_MSG_RESERVED_DDNAME "VRN0126"       /* DD name */
#define SVC99_MSG_REJECTED "VRN0127"              /* error count */
#define SVC99_MSG_DSORG_UNSUPPORTED "VRN0128"     /* DALDSORG, second test */
#define SVC99_MSG_RECFM_UNSUPPORTED "VRN0129"     /* DALRECFM, second test */
#define SVC99_MSG_NOT_PERFORMED "VRN0132"         /* verb description */
#define SVC99_MSG_DSNTYPE_UNSUPPORTED "VRN0136"   /* DALDSNT, second test */
#define SVC99_MSG_BAD_DATE "VRN0137"              /* date, ordinal, key */
#define SVC99_MSG_DENSITY "VRN0138"               /* DALDEN */

/* ---- Trace ----------------------------------------------------------------------------- */
#define SVC99_TRACE_COMPONENT "KZ.MVS.SVC99"
#define SVC99_TRACE_EVENT_ENTRY 11
#define SVC99_TRACE_EVENT_EXIT 99
#define SVC99_TRACE_EVENT_BEFORE_ACQUIRE 26
#define SVC99_TRACE_EVENT_AFTER_ACQUIRE 27
#define SVC99_TRACE_EVENT_BEFORE_RELEASE 28
#define SVC99_TRACE_EVENT_AFTER_RELEASE 29
#define SVC99_TRACE_REASON_PROPERTY 0
#define SVC99_TRACE_REASON_LEVEL 1

/* ---- Records --------------------------------------------------------------------------- */
#define SVC99_RESOURCE_REQUEST_SIZE 252
#define SVC99_RESOURCE_REQUEST_EXT_SIZE 368
#define SVC99_JOBSTEP_INFO_SIZE 4416
#define SVC99_CATALOG_RECORD_SIZE 10476
#define SVC99_DSNAME_BUFFER_SIZE 46
#define SVC99_TRACE_BLOCK_SIZE 27
#define SVC99_SERIALIZE_TEXT_SIZE 25

#pragma pack(push, 1)

/* The record of every ALLOCSRV call but RM_JOBSTEP_INFO, and of both RUNSRV calls (which
   only pass it along). Native byte order (numbers little-endian), texts ASCII and
   blank-padded also for EBCDIC requests (the module converts before it builds the record),
   4-byte addresses native and below 4 GiB. The module keeps one such record in its work
   area and builds it afresh at the start of every executed request; the host may read and
   write it during a call and must not keep its address past RM_END_REQUEST. "In" fields are
   set by the module before the call named; "out" fields are the host's answers that the
   module reads after it. docs/host.md has the table per function code. */
typedef struct svc99_resource_request {
  uint32_t length; /* in: 252 */
  uint8_t pad4[4]; /* zero */
  uint8_t version; /* in: 2 */
  uint8_t pad9;
  /* in (RM_ALLOCATE): X'80' when the named data set is to be serialized by the job step
     (environment 13 and S99FLAG2 bit X'80' off); else 0 */
  uint8_t dsn_flag;
  uint8_t pad11;
  /* in: the DD name (DALDDNAM, DUNDDNAM, DDNDDNAM, DINDDNAM); "SYS00000" in an allocation
     without one, which asks the host to generate a name and write it here at RM_ALLOCATE
     (out, returned by DALRTDDN). Out of RM_DD_OF_DSN: the DD that holds the data set. */
  char ddname[8];
  /* in: address of the data set name, NUL-terminated ASCII of at most 44 characters (45 at
     most in any case), without apostrophes, or 0. It is the module's own 46-byte buffer,
     valid until the call of RM_END_REQUEST returns and overwritten by the next request:
     copy what you keep. Out (RM_FIND_DD, and any allocation call): the host may point it at
     a NUL-terminated name in its own low memory, which must stay valid until RM_END_REQUEST;
     DALRTDSN and DINRTDSN are read from where it points. */
  uint32_t dsname_ptr;
  char member[8]; /* in: member name (DALMEMBR, DUNMEMBR), blank when none or a generation */
  uint8_t pad32[4];
  uint32_t ext_ptr; /* in: address of the module's svc99_resource_request_ext; never 0 */
  uint8_t pad40[20];
  uint32_t reserved60; /* zero */
  uint8_t pad64[3];
  /* in (allocation): DALSTATS X'01' OLD, X'02' MOD, X'04' NEW, X'08' SHR, 0 not given; SHR
     with a DELETE disposition is passed as OLD. Out of RM_FIND_DD: the DD's (DINRTSTA). */
  uint8_t status;
  /* in/out like status: DALNDISP / DUNOVDSP X'01' UNCATLG, X'02' CATLG, X'04' DELETE,
     X'08' KEEP, 0 not given; for unallocation the override is copied over the DD's own
     before RM_UPDATE_DD (DINRTNDP reads it back) */
  uint8_t normal_disp;
  uint8_t cond_disp; /* DALCDISP, the same codes (DINRTCDP) */
  uint8_t pad70;
  uint8_t generation_given; /* in: X'80' when the member name was a relative generation */
  int16_t generation;       /* in: that generation, -255 to +255 (0 for "0") */
  /* in: X'80' temporary (a name starting with '&'), X'20' SYSOUT, X'40' DUMMY, X'10' terminal,
     0 an ordinary data set; a later kind in this order replaces an earlier one. Out of
     RM_FIND_DD: the DD's, read by DINRTTYP (X'40' DUMMY gives X'80') and DDNRTDUM */
  uint8_t alloc_kind;
  char reserved75; /* blank */
  /* in: "TRK ", "CYL ", blanks, or DALBLKLN's average block length as a native 32-bit
     number in these 4 bytes; or the model's (DALLIKE, DALREFDD) */
  char space_unit[4];
  uint32_t primary_qty;   /* in: DALPRIME, or the model's */
  uint32_t secondary_qty; /* in: DALSECND, or the model's */
  uint32_t directory_qty; /* in: DALDIR, or the model's */
  uint8_t space_format;   /* in: DALSPFRM's value, 0 when not given */
  uint8_t release;        /* in: DALRLSE's flag, 0 when not given */
  uint8_t round;          /* in: DALROUND's flag, 0 when not given */
  uint8_t pad95[5];
  /* in: the SYSOUT program (DALSPGNM), replaced by the user id (DALUSRID, DUNOVUID) */
  char sysout_writer[8];
  char sysout_class;            /* in: DALSYSOU / DUNOVCLS class, blank when none */
  uint8_t sysout_program_given; /* in: X'80' when DALSPGNM was given */
  uint8_t sysin_flag;           /* out of RM_FIND_DD: X'80' for a SYSIN DD (DINRTTYP X'20') */
  uint8_t pad111;
  uint32_t output_limit;    /* in: DALOUTLM, 0 when not given */
  char sysout_dest_user[8]; /* in: DALSUSER / DUNOVSUS */
  uint8_t pad124[4];
  uint16_t blksize; /* in: DALBLKSZ, or the model's (DALDCBDS, DALDCBDD) */
  /* in/out: "PS  ", "PSU ", "DA  ", "DAU ", "PO  ", "POU ", "VSAM", or "?   " when unknown;
     out of an allocation or RM_FIND_DD for DALRTORG and DINRTORG ("PDSM" and "GDG " read as
     PO and PS there) */
  char dsorg[4];
  uint8_t keylen; /* in: DALKYLEN, or the model's */
  uint8_t pad135;
  uint16_t open_count;  /* out of RM_FIND_DD: nonzero refuses an unallocation (X'0420') */
  uint16_t lrecl;       /* in: DALLRECL, or the model's */
  uint16_t min_reclen;  /* in: lrecl, or 1 for a V format */
  uint16_t max_datalen; /* in: lrecl, or lrecl - 4 for a V format */
  /* in: "F   ", "FB  ", "FBA ", "V   ", "VB  ", "U   ", ... (DALRECFM), "?   " when not
     given; for a VSAM organisation the record organisation "KS  ", "ES  ", "RR  ", "LS  "
     (DALRECO), which DINRRECO reads back */
  char recfm[4];
  uint32_t keyoff;          /* in: DALKEYO, or the model's; out: DINRKEYO */
  char reserved_text[4];    /* "?   " */
  char expiration_date[8];  /* in: "YYYYMMDD" (DALEXPDT, DALEXPDL), "00000000" when none */
  char reserved_digits[18]; /* '0' characters */
  uint8_t pad182[22];
  /* in: X'80' when S99FLAG2 bit X'40' is on, else X'81'; out of RM_FIND_DD: bit X'80' gives
     DINRTATT bit X'08' */
  uint8_t wait_flags;
  uint8_t host_attr_flag; /* out of RM_FIND_DD: X'80' gives DINRTATT bit X'80' */
  /* in: X'80' DALPERMA; out of RM_FIND_DD: DD-name allocation (verb 06) needs it nonzero
     and DINRTATT bit X'20' shows X'80' */
  uint8_t permanent;
  uint8_t close_unalloc; /* in: X'80' DALCLOSE */
  uint8_t dynamic;       /* in: X'80' in every allocation; out: DINRTATT bit X'40' */
  /* in: X'80' DALCNVRT; out of RM_FIND_DD: X'80' refuses verb 06 (X'0434'), DINRTATT X'10' */
  uint8_t convertible;
  uint8_t line_spacing; /* in: DALPRTSP's value, X'09' when not given */
  uint8_t pad211[19];
  uint16_t dataset_seq; /* in: DALDSSEQ, 0 when not given */
  /* out: the outcome of an unallocation that answered 10035 (wait); the module polls with
     RM_POLL until the host sets it nonzero or a call fails. Zero on every other call. */
  int32_t result_cell;
  char dataclass[8];      /* in: DALDACL; out: DINRDACL */
  char ref_attributes[8]; /* in: the referenced DD's (DALREFDD), blanks otherwise */
} svc99_resource_request;

/* The extension, addressed by ext_ptr: native, ASCII, the module's own storage, built
   afresh with the record and valid as long as it. */
typedef struct svc99_resource_request_ext {
  uint16_t length; /* 368 */
  uint8_t pad2[6];
  uint8_t version; /* 2 */
  uint8_t pad9[4];
  uint8_t hold; /* in: X'80' DALSHOLD, or for RM_UPDATE_DD the hold (X'80') or no-hold (0) override */
  uint8_t pad14;
  uint8_t spin; /* in: DALSPIN X'80' or X'40'; the unallocation override sets X'80' */
  uint8_t pad16[8];
  /* in: address and length of the subsystem parameters (DALSSPRM), joined by commas, in the
     module's storage until RM_END_REQUEST; 0 and 0 when none */
  uint32_t ssparm_ptr;
  uint32_t ssparm_length;
  uint8_t pad32[4];
  /* in: address of volser_count volume serials (DALVLSER), 6 characters each, contiguous,
     in the module's storage until RM_END_REQUEST; 0 when none. Out: the host may point it at
     a 6-character serial of its own in low memory, which DALRTVOL returns ("MVSX01" when 0) */
  uint32_t volser_ptr;
  uint8_t volser_count; /* in: 0 to 255 */
  uint8_t pad41[4];
  char chars_tables[16]; /* in: up to four 4-character DALCHARS table names, blank-padded */
  uint8_t pad61[107];
  /* in: copies[0] the copy count (DALCOPYS, 1 when not given); DALCOPYG's up to eight group
     values replace copies[0] onwards */
  uint8_t copies[9];
  uint8_t pad177[69];
  char fcb_image[4]; /* in: DALFCBIM */
  uint8_t pad250[8];
  uint8_t label_type; /* in: DALLABEL's value, 1 when not given */
  uint8_t pad259[43];
  char ucs_image[4]; /* in: DALUCS */
  uint8_t pad306[19];
  char sysout_form[4]; /* in: DALSFMNO */
  uint8_t pad329[5];
  char unit_name[8]; /* in: DALUNIT */
  uint8_t pad342[26];
} svc99_resource_request_ext;

/* What RM_JOBSTEP_INFO fills (the first call of every executed request). Only two fields
   are read; the module does not clear the record between requests, so fill both every
   time. */
typedef struct svc99_jobstep_info {
  uint8_t pad0[25];
  /* 13: serialize the lookups and unallocations of verbs 02 and 07 through RUNSRV, and set
     dsn_flag in allocations; any other value: no RUNSRV call */
  uint8_t environment;
  uint8_t pad26[50];
  char century[2]; /* two ASCII digits put before a 2-digit year (DALEXPDT) */
  uint8_t pad78[4338];
} svc99_jobstep_info;

/* The DSLOCATE record, for the model data set of DALLIKE or DALDCBDS. Texts ASCII,
   numbers big-endian, kept as bytes. The module zeroes it before every call, then sets the
   key; the host fills the other fields named here when it answers status 0 or 4 (found).
   The status (the call's fifth argument, big-endian) is the outcome: 0 or 4 found, 16 not
   cataloged (S99ERROR X'0458'), anything else a failure (X'0101', S99INFO its low 16 bits);
   the function result only becomes the module's general status. */
typedef struct svc99_catalog_record {
  char key[44];       /* in: the data set name, apostrophes removed, blank-padded */
  char key_blanks[8]; /* in: blanks */
  uint8_t pad52[267];
  char recfm[4]; /* out: as the resource request's recfm */
  char dsorg[4]; /* out: as the resource request's dsorg */
  uint8_t pad327[9];
  char space_unit[4]; /* out: copied into space_unit for DALLIKE */
  uint8_t pad340[88];
  uint8_t keyoff[4]; /* out: 32-bit */
  uint8_t pad432[3];
  uint8_t keylen; /* out */
  uint8_t pad436[20];
  uint8_t blksize[2];       /* out: 16-bit */
  uint8_t directory_qty[2]; /* out, for DALLIKE */
  uint8_t primary_qty[2];   /* out, for DALLIKE */
  uint8_t secondary_qty[2]; /* out, for DALLIKE */
  uint8_t pad464[4];
  uint8_t lrecl[2]; /* out: 16-bit */
  uint8_t pad470[10006];
} svc99_catalog_record;

#pragma pack(pop)

SVC99_STATIC_ASSERT(sizeof(svc99_resource_request) == SVC99_RESOURCE_REQUEST_SIZE, "size");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, version) == 8, "version");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, dsn_flag) == 10, "dsn_flag");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, ddname) == 12, "ddname");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, dsname_ptr) == 20, "dsname_ptr");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, member) == 24, "member");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, ext_ptr) == 36, "ext_ptr");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, reserved60) == 60, "reserved60");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, status) == 67, "status");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, normal_disp) == 68, "normal_disp");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, cond_disp) == 69, "cond_disp");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, generation_given) == 71, "gen_given");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, generation) == 72, "generation");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, alloc_kind) == 74, "alloc_kind");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, reserved75) == 75, "reserved75");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, space_unit) == 76, "space_unit");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, primary_qty) == 80, "primary_qty");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, secondary_qty) == 84, "secondary_qty");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, directory_qty) == 88, "directory_qty");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, space_format) == 92, "space_format");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, release) == 93, "release");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, round) == 94, "round");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, sysout_writer) == 100, "sysout_writer");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, sysout_class) == 108, "sysout_class");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, sysout_program_given) == 109, "spg");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, sysin_flag) == 110, "sysin_flag");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, output_limit) == 112, "output_limit");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, sysout_dest_user) == 116, "dest_user");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, blksize) == 128, "blksize");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, dsorg) == 130, "dsorg");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, keylen) == 134, "keylen");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, open_count) == 136, "open_count");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, lrecl) == 138, "lrecl");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, min_reclen) == 140, "min_reclen");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, max_datalen) == 142, "max_datalen");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, recfm) == 144, "recfm");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, keyoff) == 148, "keyoff");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, reserved_text) == 152, "reserved_text");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, expiration_date) == 156, "expdt");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, reserved_digits) == 164, "digits");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, wait_flags) == 204, "wait_flags");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, host_attr_flag) == 205, "host_attr");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, permanent) == 206, "permanent");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, close_unalloc) == 207, "close_unalloc");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, dynamic) == 208, "dynamic");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, convertible) == 209, "convertible");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, line_spacing) == 210, "line_spacing");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, dataset_seq) == 230, "dataset_seq");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, result_cell) == 232, "result_cell");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, dataclass) == 236, "dataclass");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request, ref_attributes) == 244, "ref_attributes");

SVC99_STATIC_ASSERT(sizeof(svc99_resource_request_ext) == SVC99_RESOURCE_REQUEST_EXT_SIZE, "ext");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, version) == 8, "ext version");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, hold) == 13, "hold");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, spin) == 15, "spin");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, ssparm_ptr) == 24, "ssparm_ptr");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, ssparm_length) == 28, "ssparm_length");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, volser_ptr) == 36, "volser_ptr");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, volser_count) == 40, "volser_count");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, chars_tables) == 45, "chars_tables");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, copies) == 168, "copies");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, fcb_image) == 246, "fcb_image");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, label_type) == 258, "label_type");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, ucs_image) == 302, "ucs_image");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, sysout_form) == 325, "sysout_form");
SVC99_STATIC_ASSERT(offsetof(svc99_resource_request_ext, unit_name) == 334, "unit_name");

SVC99_STATIC_ASSERT(sizeof(svc99_jobstep_info) == SVC99_JOBSTEP_INFO_SIZE, "jobstep");
SVC99_STATIC_ASSERT(offsetof(svc99_jobstep_info, environment) == 25, "environment");
SVC99_STATIC_ASSERT(offsetof(svc99_jobstep_info, century) == 76, "century");

SVC99_STATIC_ASSERT(sizeof(svc99_catalog_record) == SVC99_CATALOG_RECORD_SIZE, "catalog");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, key_blanks) == 44, "key_blanks");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, recfm) == 319, "cat recfm");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, dsorg) == 323, "cat dsorg");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, space_unit) == 336, "cat space_unit");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, keyoff) == 428, "cat keyoff");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, keylen) == 435, "cat keylen");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, blksize) == 456, "cat blksize");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, directory_qty) == 458, "cat dir");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, primary_qty) == 460, "cat primary");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, secondary_qty) == 462, "cat secondary");
SVC99_STATIC_ASSERT(offsetof(svc99_catalog_record, lrecl) == 468, "cat lrecl");

#undef SVC99_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif
