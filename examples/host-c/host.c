/* A complete host for the dynamic-allocation module, in C11: every service of svc99/host.h
   over an in-memory DD table and catalog, and three requests submitted through VRNS099 as a
   run time would submit them: an allocation that returns its data set name (DALRTDSN), a
   request with a bad status value that the module rejects, and an allocation in EBCDIC laid
   out as a mainframe program passes it.

   The services are found either by their exported names (the default: the executable is
   linked with -rdynamic) or, with the argument --resolver, through a resolver installed
   with svc99_set_service_resolver. Exit status 0 when every request ends as expected. */
#define _GNU_SOURCE /* MAP_32BIT, MAP_ANONYMOUS */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <svc99/host.h>
#include <svc99/svc99.h>
#include <sys/mman.h>

/* ---- Byte order: the request is big-endian, the module's records native ---------------- */

static void put_be16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
static uint16_t get_be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
static uint32_t get_be32(const uint8_t *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static void put_be32(uint8_t *p, uint32_t v) {
  put_be16(p, (uint16_t)(v >> 16));
  put_be16(p + 2, (uint16_t)v);
}
/* A native 32-bit address (little-endian on x86-64), as register 1 and mode X'000A' use. */
static void put_addr(uint8_t *p, const void *where) {
  uint32_t a = (uint32_t)(uintptr_t)where;
  memcpy(p, &a, 4);
}

/* ---- Low memory: everything reached through a 4-byte address lies below 4 GiB ---------- */

static uint8_t *low_base;
static size_t low_used;

static uint8_t *low_alloc(size_t n) {
  uint8_t *p;
  if (low_base == NULL) {
    void *m = mmap(NULL, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (m == MAP_FAILED) {
      perror("mmap below 4 GiB");
      exit(2);
    }
    low_base = m;
  }
  low_used = (low_used + 7) & ~(size_t)7;
  p = low_base + low_used;
  low_used += n;
  memset(p, 0, n);
  return p;
}

/* ---- The job step: a catalog and a DD table --------------------------------------------- */

struct cataloged {
  const char *name;
  const char *dsorg; /* 4 characters, blank-padded */
  const char *recfm;
  uint16_t lrecl;
};
static const struct cataloged catalog[] = {
    {"PROD.DATA", "PS  ", "FB  ", 80},
    {"PROD.LOADLIB", "PO  ", "U   ", 0},
};

struct dd {
  char ddname[8];
  char *dsname; /* in low memory: RM_FIND_DD hands its address out in dsname_ptr */
  uint8_t status, normal_disp;
  int in_use;
};
static struct dd dds[16];
static unsigned generated_names;

static const struct cataloged *find_cataloged(const char *name, size_t n) {
  size_t i;
  for (i = 0; i < sizeof catalog / sizeof catalog[0]; ++i)
    if (strlen(catalog[i].name) == n && memcmp(catalog[i].name, name, n) == 0) return &catalog[i];
  return NULL;
}

static struct dd *find_dd(const char ddname[8]) {
  size_t i;
  for (i = 0; i < sizeof dds / sizeof dds[0]; ++i)
    if (dds[i].in_use && memcmp(dds[i].ddname, ddname, 8) == 0) return &dds[i];
  return NULL;
}

/* ---- The services ----------------------------------------------------------------------- */

static int messages_seen;

/* Each insert: a big-endian length, then that many ASCII characters. */
int32_t VRNMSG(const char id[7], const uint8_t control[3], const uint8_t *insert1, const uint8_t *insert2,
               const uint8_t *insert3) {
  const uint8_t *inserts[3];
  int i;
  (void)control; /* always X'00' X'00' X'20' */
  inserts[0] = insert1;
  inserts[1] = insert2;
  inserts[2] = insert3;
  printf("  message %.7s", id);
  for (i = 0; i < 3 && inserts[i] != NULL; ++i) printf(" '%.*s'", get_be16(inserts[i]), (const char *)inserts[i] + 2);
  printf("\n");
  ++messages_seen;
  return 0;
}

/* EBCDIC (code page 1047) and ASCII for the characters of names and keywords: letters,
   digits, blank and the punctuation of data set names; anything else becomes '?' (X'6F'). */
static uint8_t to_ascii[256], to_ebcdic[256];

static void code_page_pair(uint8_t ebcdic, char ascii) {
  to_ascii[ebcdic] = (uint8_t)ascii;
  to_ebcdic[(uint8_t)ascii] = ebcdic;
}

static void make_code_page(void) {
  static const char *const rows[] = {"ABCDEFGHI", "JKLMNOPQR", "STUVWXYZ", "abcdefghi", "jklmnopqr", "stuvwxyz"};
  static const uint8_t firsts[] = {0xC1, 0xD1, 0xE2, 0x81, 0x91, 0xA2};
  static const char punctuation[] = " .,'+-&()#@$*/";
  static const uint8_t punctuation_ebcdic[] = {0x40, 0x4B, 0x6B, 0x7D, 0x4E, 0x60, 0x50,
                                               0x4D, 0x5D, 0x7B, 0x7C, 0x5B, 0x5C, 0x61};
  size_t i, j;
  memset(to_ascii, '?', sizeof to_ascii);
  memset(to_ebcdic, 0x6F, sizeof to_ebcdic);
  for (i = 0; i < 6; ++i)
    for (j = 0; rows[i][j] != '\0'; ++j) code_page_pair((uint8_t)(firsts[i] + j), rows[i][j]);
  for (i = 0; i < 10; ++i) code_page_pair((uint8_t)(0xF0 + i), (char)('0' + i));
  for (i = 0; punctuation[i] != '\0'; ++i) code_page_pair(punctuation_ebcdic[i], punctuation[i]);
}

/* Converts length (big-endian) bytes in place: control[0] 0 EBCDIC to ASCII, 1 back. */
int32_t CHARMAP(const uint8_t control[8], const uint8_t length[4], uint8_t *data) {
  const uint8_t *table = control[0] == 0 ? to_ascii : to_ebcdic;
  uint32_t i, n = get_be32(length);
  for (i = 0; i < n; ++i) data[i] = table[data[i]];
  return 0;
}

int32_t ALLOCSRV(int32_t function, void *record) {
  svc99_resource_request *rq = record;
  struct dd *d;
  size_t i;
  switch (function) {
    case SVC99_RM_JOBSTEP_INFO: {
      svc99_jobstep_info *info = record;
      info->environment = 0; /* no serialization through RUNSRV */
      memcpy(info->century, "20", 2);
      return 0;
    }
    case SVC99_RM_ALLOC_PREPARE:
    case SVC99_RM_ALLOC_COMPLETE:
    case SVC99_RM_ALLOC_FINISH:
    case SVC99_RM_END_REQUEST: return 0;
    case SVC99_RM_ALLOCATE: {
      /* dsname_ptr: the module's NUL-terminated name (at most 44 characters), valid for
         this request only; copy what is kept. */
      const char *name = rq->dsname_ptr ? (const char *)(uintptr_t)rq->dsname_ptr : "";
      const struct cataloged *c = find_cataloged(name, strlen(name));
      if (rq->status != 0x04 && name[0] != '\0' && c == NULL) return SVC99_RM_NOT_CATALOGED;
      if (memcmp(rq->ddname, "SYS00000", 8) == 0) {
        char generated[9];
        snprintf(generated, sizeof generated, "SYS%05u", ++generated_names % 100000u);
        memcpy(rq->ddname, generated, 8);
      }
      if (find_dd(rq->ddname) != NULL) return SVC99_RM_DDNAME_IN_USE;
      for (i = 0; i < sizeof dds / sizeof dds[0] && dds[i].in_use; ++i) {
      }
      if (i == sizeof dds / sizeof dds[0]) return SVC99_RM_TABLE_FULL;
      d = &dds[i];
      d->in_use = 1;
      memcpy(d->ddname, rq->ddname, 8);
      if (d->dsname == NULL) d->dsname = (char *)low_alloc(SVC99_DSNAME_BUFFER_SIZE);
      snprintf(d->dsname, SVC99_DSNAME_BUFFER_SIZE, "%s", name);
      d->status = rq->status;
      d->normal_disp = rq->normal_disp;
      if (c != NULL) {
        memcpy(rq->dsorg, c->dsorg, 4);
        memcpy(rq->recfm, c->recfm, 4);
        rq->lrecl = c->lrecl;
      }
      return 0;
    }
    case SVC99_RM_FIND_DD:
      d = find_dd(rq->ddname);
      if (d == NULL) return 4;
      rq->dsname_ptr = (uint32_t)(uintptr_t)d->dsname; /* the host's own low memory */
      rq->status = d->status;
      rq->normal_disp = d->normal_disp;
      rq->open_count = 0;
      rq->permanent = 0;
      return 0;
    case SVC99_RM_UNALLOCATE:
      d = find_dd(rq->ddname);
      if (d == NULL) return 4;
      d->in_use = 0;
      return 0;
    case SVC99_RM_UNALLOC_COMPLETE:
    case SVC99_RM_UPDATE_DD: return 0;
    default: return 20002; /* a function this host does not serve: a service error */
  }
}

int32_t RUNSRV(int32_t function, void *record) {
  (void)function;
  (void)record;
  return 0;
}

/* The catalog record and its status are big-endian; the key is blank-padded to 44. */
int32_t DSLOCATE(const char function[4], uint8_t area[8], uint8_t *catalog_record, char names[260], uint8_t status[4]) {
  svc99_catalog_record *cat = (svc99_catalog_record *)catalog_record;
  size_t n = sizeof cat->key;
  const struct cataloged *c;
  (void)area;
  (void)names;
  while (n > 0 && cat->key[n - 1] == ' ') --n;
  c = memcmp(function, "GU  ", 4) == 0 ? find_cataloged(cat->key, n) : NULL;
  if (c == NULL) {
    put_be32(status, SVC99_CATALOG_NOT_FOUND);
    return SVC99_CATALOG_NOT_FOUND;
  }
  memcpy(cat->dsorg, c->dsorg, 4);
  memcpy(cat->recfm, c->recfm, 4);
  put_be16(cat->lrecl, c->lrecl);
  put_be32(status, SVC99_CATALOG_FOUND);
  return 0;
}

/* A trace facility that traces nothing: level 1, no property set. */
int32_t HXT_TRACER_GET(int32_t flags, const char component[16], int32_t *handle) {
  (void)flags;
  (void)component;
  *handle = 1;
  return 0;
}
int32_t HXT_COMP_PROPERTY_GET(int32_t flags, const int32_t *handle, const char property[10], int32_t zero,
                              int32_t *value) {
  (void)flags;
  (void)handle;
  (void)property;
  (void)zero;
  (void)value;
  return 8; /* not set */
}
int32_t HXT_TRACER_LEVEL_GET(int32_t flags, const int32_t *handle, int32_t *level) {
  (void)flags;
  (void)handle;
  *level = 1;
  return 0;
}
int32_t HXT_TRACER_NOTIFY(int32_t flags, const uint32_t block[3]) {
  (void)flags;
  (void)block;
  return 0;
}
int32_t HXT_TRACE(int32_t flags, const int32_t *handle, const uint32_t params[8]) {
  (void)flags;
  (void)handle;
  (void)params;
  return 0;
}

int32_t HOST_DISPLAY(const char *text, int32_t length, int32_t end_line) {
  fprintf(stderr, "%.*s%s", (int)length, text, end_line ? "\n" : "");
  return 0;
}
/* Ends the run; it must not return (the module calls exit() if it does). */
void HOST_STOP_RUN(int32_t status) { exit(status); }

static svc99_service_fn *resolve(const char *name) {
  static const struct {
    const char *name;
    svc99_service_fn *fn;
  } services[] = {
      {"VRNMSG", (svc99_service_fn *)VRNMSG},
      {"CHARMAP", (svc99_service_fn *)CHARMAP},
      {"ALLOCSRV", (svc99_service_fn *)ALLOCSRV},
      {"RUNSRV", (svc99_service_fn *)RUNSRV},
      {"DSLOCATE", (svc99_service_fn *)DSLOCATE},
      {"HXT_TRACER_GET", (svc99_service_fn *)HXT_TRACER_GET},
      {"HXT_COMP_PROPERTY_GET", (svc99_service_fn *)HXT_COMP_PROPERTY_GET},
      {"HXT_TRACER_LEVEL_GET", (svc99_service_fn *)HXT_TRACER_LEVEL_GET},
      {"HXT_TRACER_NOTIFY", (svc99_service_fn *)HXT_TRACER_NOTIFY},
      {"HXT_TRACE", (svc99_service_fn *)HXT_TRACE},
      {"HOST_DISPLAY", (svc99_service_fn *)HOST_DISPLAY},
      {"HOST_STOP_RUN", (svc99_service_fn *)HOST_STOP_RUN},
  };
  size_t i;
  for (i = 0; i < sizeof services / sizeof services[0]; ++i)
    if (strcmp(services[i].name, name) == 0) return services[i].fn;
  return NULL;
}

/* ---- Building and submitting a request ------------------------------------------------ */

/* Two forms of the same request. Native (mode X'000A', a native call, ASCII): register 1,
   the parameter-list word, S99TXTPP and the pointer entries are native addresses and the
   list ends with a terminator entry. Mainframe (mode X'000B', a mainframe call, EBCDIC):
   every address is big-endian, the parameter-list word and the last pointer entry carry
   the end flag X'80' in their first byte, so the units lie below 2 GiB. In both, every
   number inside the block and the text units is big-endian. */
struct request {
  uint8_t *registers, *plist_word, *block, *list;
  int units, mainframe;
};

static void put_address(const struct request *r, uint8_t *p, const void *where) {
  if (r->mainframe)
    put_be32(p, (uint32_t)(uintptr_t)where);
  else
    put_addr(p, where);
}

static struct request new_request(uint8_t verb, int mainframe) {
  struct request r;
  r.mainframe = mainframe;
  r.registers = low_alloc(64);
  r.plist_word = low_alloc(4);
  r.block = low_alloc(20);
  r.list = low_alloc(4 * 8);
  r.units = 0;
  r.block[SVC99_RB_S99RBLN] = 20;
  r.block[SVC99_RB_S99VERB] = verb;
  put_address(&r, r.block + SVC99_RB_S99TXTPP, r.list);
  put_address(&r, r.plist_word, r.block);
  if (mainframe) r.plist_word[0] |= 0x80; /* the end of the one-word parameter list */
  put_address(&r, r.registers + 4, r.plist_word);
  return r;
}

/* A text unit with one parameter of n bytes, text converted to EBCDIC in the mainframe
   form (text != 0); returns the unit. */
static uint8_t *add_unit(struct request *r, uint16_t key, const void *value, uint16_t n, int text) {
  uint8_t *unit = low_alloc(6u + n);
  uint16_t i;
  put_be16(unit, key);
  put_be16(unit + 2, 1);
  put_be16(unit + 4, n);
  if (value != NULL) memcpy(unit + 6, value, n);
  if (value == NULL || (text && r->mainframe))
    for (i = 0; i < n; ++i) unit[6 + i] = r->mainframe ? to_ebcdic[value ? unit[6 + i] : ' '] : ' ';
  put_address(r, r->list + 4 * r->units++, unit);
  return unit;
}

static uint32_t submit(struct request *r) {
  static const uint8_t native[2] = {0x00, SVC99_MODE_NATIVE}, big_endian[2] = {0x00, SVC99_MODE_BIG_ENDIAN_NATIVE};
  static const int32_t native_call = 0, mainframe_call = 1;
  static const uint8_t ascii = 0, option2 = 1, option3 = 1;
  uint32_t terminator = 0x80000000u;
  if (r->mainframe) {
    r->list[4 * (r->units - 1)] |= 0x80; /* the last entry */
    /* Parameters 5 to 7 are not read in a mainframe call: the request is EBCDIC. */
    VRNS099(r->registers, big_endian, NULL, &mainframe_call, NULL, NULL, NULL);
  } else {
    memcpy(r->list + 4 * r->units, &terminator, 4); /* native 0x80000000 ends the list */
    VRNS099(r->registers, native, NULL, &native_call, &ascii, &option2, &option3);
  }
  /* No translation routine: neither mode needs one. */
  return get_be32(r->registers + 60);
}

int main(int argc, char **argv) {
  static const uint8_t shr = 0x08, bad_status = 0x03;
  struct request alloc, bad, mainframe;
  uint8_t *rtdsn, returned[44];
  uint16_t n, i;
  uint32_t r15;
  int ok = 1;

  make_code_page();
  if (argc > 1 && strcmp(argv[1], "--resolver") == 0) svc99_set_service_resolver(resolve);
  printf("svc99 %s (headers %s)\n", svc99_version(), SVC99_VERSION_STRING);

  alloc = new_request(SVC99_VERB_ALLOCATE, 0);
  add_unit(&alloc, 0x0001, "INPUT1", 6, 1);      /* DALDDNAM */
  add_unit(&alloc, 0x0002, "PROD.DATA", 9, 1);   /* DALDSNAM */
  add_unit(&alloc, 0x0004, &shr, 1, 0);          /* DALSTATS SHR */
  rtdsn = add_unit(&alloc, 0x0056, NULL, 44, 1); /* DALRTDSN: room for 44 characters */
  r15 = submit(&alloc);
  printf("allocation: register 15 %u, S99ERROR X'%04X', S99INFO X'%04X', DALRTDSN '%.*s'\n", (unsigned)r15,
         get_be16(alloc.block + SVC99_RB_S99ERROR), get_be16(alloc.block + SVC99_RB_S99INFO), get_be16(rtdsn + 4),
         (const char *)rtdsn + 6);
  ok = ok && r15 == SVC99_R15_DONE && get_be16(rtdsn + 4) == 9 && memcmp(rtdsn + 6, "PROD.DATA", 9) == 0;

  bad = new_request(SVC99_VERB_ALLOCATE, 0);
  add_unit(&bad, 0x0001, "INPUT2", 6, 1);
  add_unit(&bad, 0x0004, &bad_status, 1, 0);
  r15 = submit(&bad);
  printf("rejected:   register 15 %u, S99ERROR X'%04X'\n", (unsigned)r15, get_be16(bad.block + SVC99_RB_S99ERROR));
  ok = ok && r15 == SVC99_R15_INVALID && get_be16(bad.block + SVC99_RB_S99ERROR) == SVC99_ERR_INVALID_PARMLIST &&
       messages_seen == 2;

  /* The same allocation as a mainframe program passes it; the name comes back in EBCDIC. */
  mainframe = new_request(SVC99_VERB_ALLOCATE, 1);
  add_unit(&mainframe, 0x0001, "INPUT3", 6, 1);
  add_unit(&mainframe, 0x0002, "'PROD.LOADLIB'", 14, 1); /* a quoted name keeps its apostrophes */
  add_unit(&mainframe, 0x0004, &shr, 1, 0);
  rtdsn = add_unit(&mainframe, 0x0056, NULL, 44, 1);
  r15 = submit(&mainframe);
  n = get_be16(rtdsn + 4);
  for (i = 0; i < n && i < sizeof returned; ++i) returned[i] = to_ascii[rtdsn[6 + i]];
  printf("mainframe:  register 15 %u, S99ERROR X'%04X', DALRTDSN '%.*s' (EBCDIC %02X %02X ...)\n", (unsigned)r15,
         get_be16(mainframe.block + SVC99_RB_S99ERROR), (int)i, (const char *)returned, rtdsn[6], rtdsn[7]);
  ok = ok && r15 == SVC99_R15_DONE && n == 12 && memcmp(returned, "PROD.LOADLIB", 12) == 0 && rtdsn[6] == 0xD7;
  return ok ? 0 : 1;
}
