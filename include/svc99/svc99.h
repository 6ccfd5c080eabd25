/* svc99: the dynamic-allocation module's entries, as a host run time calls them. */
#ifndef SVC99_SVC99_H
#define SVC99_SVC99_H

#include <stddef.h>
#include <stdint.h>

#include "svc99/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SVC99_API __attribute__((visibility("default")))

/* Turns the big-endian mainframe address in cell into a native address, stored back into
   cell in native byte order. */
typedef int32_t svc99_translate_fn(uint8_t cell[4]);

/* One SVC 99 request. All seven parameters are passed by address; with a nonzero call form
   parameters 5 to 7 are never dereferenced. Returns the module's general status cell; the
   request's outcome is register 15, S99ERROR and S99INFO. */
SVC99_API int32_t VRNS099(uint8_t registers[64], const uint8_t mode[2], svc99_translate_fn *const *translate,
                          const int32_t *call_form, const uint8_t *charset_flag, const uint8_t *option2,
                          const uint8_t *option3);

/* The trace facility's change notification; also exported as the ELF symbol
   "svc99-hxt-trace-notif-call-back". */
typedef int32_t svc99_callback_fn(const void *unused, const int32_t *reason, const uint8_t *record);
SVC99_API svc99_callback_fn svc99_trace_callback;

/* How the module finds a host service by name. NULL restores dlsym(RTLD_DEFAULT, name). */
typedef void *svc99_resolve_fn(const char *name);
SVC99_API void svc99_set_resolver(svc99_resolve_fn *resolve);

/* The same for a resolver written in ISO C: it returns the service as a generic function
   pointer, which the module converts back to the service's own type (ISO C allows casts
   between function pointer types, not between a function pointer and void *):
       static svc99_service_fn *resolve(const char *name) {
         if (strcmp(name, "VRNMSG") == 0) return (svc99_service_fn *)my_vrnmsg;
         ...
         return NULL;
       }
       svc99_set_service_resolver(resolve);
   Installing either resolver replaces the other; NULL restores dlsym(RTLD_DEFAULT, name). */
typedef void svc99_service_fn(void);
typedef svc99_service_fn *svc99_service_resolve_fn(const char *name);
SVC99_API void svc99_set_service_resolver(svc99_service_resolve_fn *resolve);

/* The resolver of each form in use; NULL for the form not installed (both NULL while the
   default lookup is used). */
SVC99_API svc99_resolve_fn *svc99_resolver(void);
SVC99_API svc99_service_resolve_fn *svc99_service_resolver(void);

/* The module's work area: the records whose addresses go out in 4 bytes (the resource
   request, the data set name buffer, the trace blocks, ...), made when the module first
   needs them, at the first request or trace callback. By default the module maps
   SVC99_WORK_AREA_SIZE bytes below 4 GiB itself (mmap MAP_32BIT) and aborts with a message
   on standard error when it cannot. A run time that manages its low storage itself hands
   an area over before the first request or callback: at least SVC99_WORK_AREA_MIN bytes,
   16-byte aligned, wholly below 4 GiB, writable, kept for the life of the process and
   never touched by the host again (the module zeroes it). Returns 0 when the area is
   taken, -1 when it is unsuitable or the module has made its records already. */
#define SVC99_WORK_AREA_SIZE (1024 * 1024)
#define SVC99_WORK_AREA_MIN (64 * 1024)
SVC99_API int svc99_set_work_area(void *base, size_t size);

/* The library's version, "MAJOR.MINOR.PATCH": the one that was built, which may be newer
   than the SVC99_VERSION_STRING a host was compiled with. */
SVC99_API const char *svc99_version(void);

/* Register 15 (offset 60 of the register array, big-endian) when VRNS099 returns. */
#define SVC99_R15_DONE 0     /* performed */
#define SVC99_R15_REFUSED 4  /* valid, but the host refused or could not perform it: S99ERROR, S99INFO */
#define SVC99_R15_INVALID 12 /* rejected (S99ERROR X'036C' or X'035C'), or the call itself was unusable */

/* Addressing modes (parameter 2). */
#define SVC99_MODE_TRANSLATED 0x0004
#define SVC99_MODE_BIG_ENDIAN_NATIVE 0x000B
#define SVC99_MODE_NATIVE 0x000A

/* Verbs (S99VERB). */
#define SVC99_VERB_ALLOCATE 1
#define SVC99_VERB_UNALLOCATE 2
#define SVC99_VERB_CONCATENATE 3
#define SVC99_VERB_DECONCATENATE 4
#define SVC99_VERB_REMOVE_INUSE 5
#define SVC99_VERB_DDNAME_ALLOCATE 6
#define SVC99_VERB_INFO_RETRIEVAL 7

/* S99RB field offsets. */
#define SVC99_RB_S99RBLN 0
#define SVC99_RB_S99VERB 1
#define SVC99_RB_S99FLAG1 2
#define SVC99_RB_S99ERROR 4
#define SVC99_RB_S99INFO 6
#define SVC99_RB_S99TXTPP 8
#define SVC99_RB_S99S99X 12
#define SVC99_RB_S99FLAG2 16
#define SVC99_RB_TERMINATOR 20

/* S99ERROR reason codes the module sets. */
#define SVC99_ERR_NONE 0x0000
#define SVC99_ERR_NOT_PERFORMED 0x0101
#define SVC99_ERR_DSN_UNAVAILABLE 0x0210
#define SVC99_ERR_INVALID_VALUE 0x035C
#define SVC99_ERR_UNUSABLE_NAME 0x0368
#define SVC99_ERR_INVALID_PARMLIST 0x036C
#define SVC99_ERR_NEW_REFUSED 0x03F6
#define SVC99_ERR_DDNAME_IN_USE 0x0410
#define SVC99_ERR_DD_OPEN 0x0420
#define SVC99_ERR_DD_NOT_PERMANENT 0x0434
#define SVC99_ERR_DDNAME_NOT_FOUND 0x0438
#define SVC99_ERR_DSN_NOT_FOUND 0x0440
#define SVC99_ERR_NO_ROOM 0x0448
#define SVC99_ERR_REFDD_NOT_FOUND 0x0454
#define SVC99_ERR_MODEL_NOT_CATALOGED 0x0458
#define SVC99_ERR_INCONSISTENT 0x048C
#define SVC99_ERR_NOT_CATALOGED 0x1708

#ifdef __cplusplus
}
#endif

#endif
