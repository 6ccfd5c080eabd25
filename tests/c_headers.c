/* A host written in C: both public headers compile as C11 and link against the library. */
#include <stddef.h>
#include <string.h>
#include <svc99/host.h>
#include <svc99/keys.h>
#include <svc99/svc99.h>

static int32_t translate(uint8_t cell[4]) { return cell[0]; }
static void *any_resolve(const char *name) { return (void *)name; }

/* The resolver form that ISO C accepts: services go out as generic function pointers. */
static int32_t quiet_message(const char id[7], const uint8_t control[3], const uint8_t *insert1, const uint8_t *insert2,
                             const uint8_t *insert3) {
  return id[0] + control[0] + (insert1 != NULL) + (insert2 != NULL) + (insert3 != NULL);
}
static svc99_service_fn *resolve(const char *name) {
  return strcmp(name, "VRNMSG") == 0 ? (svc99_service_fn *)quiet_message : NULL;
}

int main(void) {
  svc99_translate_fn *const routine = translate;
  int32_t (*entry)(uint8_t[64], const uint8_t[2], svc99_translate_fn *const *, const int32_t *, const uint8_t *,
                   const uint8_t *, const uint8_t *) = VRNS099;
  svc99_callback_fn *callback = svc99_trace_callback;
  void (*set_resolver)(svc99_resolve_fn *) = svc99_set_resolver;
  int ok = entry != NULL && callback != NULL && set_resolver != NULL && routine != NULL;
  ok = ok && sizeof(svc99_resource_request) == SVC99_RESOURCE_REQUEST_SIZE;
  ok = ok && sizeof(svc99_resource_request_ext) == SVC99_RESOURCE_REQUEST_EXT_SIZE;
  ok = ok && sizeof(svc99_jobstep_info) == SVC99_JOBSTEP_INFO_SIZE;
  ok = ok && sizeof(svc99_catalog_record) == SVC99_CATALOG_RECORD_SIZE;
  ok = ok && offsetof(svc99_resource_request, ref_attributes) == 244 && SVC99_RB_TERMINATOR == 20;
  /* Each resolver in use reads back as set, and clears the other form. */
  ok = ok && svc99_resolver() == NULL && svc99_service_resolver() == NULL;
  svc99_set_resolver(any_resolve);
  ok = ok && svc99_resolver() == any_resolve;
  svc99_set_service_resolver(resolve);
  ok = ok && svc99_service_resolver() == resolve && svc99_resolver() == NULL;
  svc99_set_service_resolver(NULL);
  ok = ok && svc99_service_resolver() == NULL;
  ok = ok && strcmp(svc99_version(), SVC99_VERSION_STRING) == 0 && SVC99_VERSION >= 100;
  ok = ok && DALDDNAM == 0x0001 && DINRTDSN == 0x0005;
  ok = ok && SVC99_R15_DONE == 0 && SVC99_R15_REFUSED == 4 && SVC99_R15_INVALID == 12;
  return ok ? 0 : 1;
}
