#include "support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef SVC99_REFHOST_WORKER
#define SVC99_REFHOST_WORKER "svc99_refhost_worker"
#endif

namespace svc99::refhost::testing {

namespace fs = std::filesystem;

Scratch::Scratch(Backend backend) {
  char pattern[] = "/tmp/svc99-refhost-XXXXXX";
  char *dir = mkdtemp(pattern);
  root = dir ? dir : "/tmp";
  catalog = std::make_unique<TestCatalog>(backend, root + "/catalog.db");
  config.catalog = catalog->setting();
  skip = catalog->skip();
  config.data_dir = root + "/data";
  config.codepage = "IBM-1047";
  config.echo_messages = false;
}

Scratch::~Scratch() {
  uninstall();
  std::error_code ec;
  if (root != "/tmp") fs::remove_all(root, ec);
}

LowRecords::LowRecords() {
  rr = reinterpret_cast<svc99_resource_request *>(arena.allocate(sizeof *rr, 16));
  ext = reinterpret_cast<svc99_resource_request_ext *>(arena.allocate(sizeof *ext, 16));
  dsname = reinterpret_cast<char *>(arena.allocate(SVC99_DSNAME_BUFFER_SIZE, 16));
  volsers = reinterpret_cast<char *>(arena.allocate(8, 8));
  reset();
}

void LowRecords::reset() {
  std::memset(rr, 0, sizeof *rr);
  std::memset(ext, 0, sizeof *ext);
  rr->length = SVC99_RESOURCE_REQUEST_SIZE;
  rr->version = 2;
  ext->length = SVC99_RESOURCE_REQUEST_EXT_SIZE;
  ext->version = 2;
  rr->ext_ptr = test::addr32(ext);
  for (char *f : {rr->ddname, rr->member, rr->sysout_writer, rr->sysout_dest_user, rr->dataclass, rr->ref_attributes})
    std::memset(f, ' ', 8);
  std::memset(rr->space_unit, ' ', 4);
  rr->sysout_class = ' ';
  rr->reserved75 = ' ';
  std::memset(ext->sysout_form, ' ', 4);
  std::memset(ext->unit_name, ' ', 8);
  std::memset(ext->ucs_image, ' ', 4);
  std::memset(ext->fcb_image, ' ', 4);
  std::memcpy(rr->dsorg, "?   ", 4);
  std::memcpy(rr->recfm, "?   ", 4);
  std::memcpy(rr->reserved_text, "?   ", 4);
  std::memset(rr->expiration_date, '0', 26);
  rr->line_spacing = 0x09;
  ext->copies[0] = 1;
  ext->label_type = 1;
  rr->wait_flags = 0x80;
  rr->dynamic = 0x80;
}

void LowRecords::set_ddname(const std::string &dd) {
  std::memset(rr->ddname, ' ', 8);
  std::memcpy(rr->ddname, dd.data(), std::min<std::size_t>(dd.size(), 8));
}

void LowRecords::set_dsname(const std::string &dsn) {
  std::memset(dsname, 0, SVC99_DSNAME_BUFFER_SIZE);
  if (dsn.empty()) {
    rr->dsname_ptr = 0;
    return;
  }
  std::memcpy(dsname, dsn.data(), std::min<std::size_t>(dsn.size(), 45));
  rr->dsname_ptr = test::addr32(dsname);
}

int32_t rm(int32_t function, void *record) {
  auto *fn = reinterpret_cast<decltype(&ALLOCSRV)>(service("ALLOCSRV"));
  return fn(function, record);
}

int32_t em(int32_t function, void *record) {
  auto *fn = reinterpret_cast<decltype(&RUNSRV)>(service("RUNSRV"));
  return fn(function, record);
}

uint32_t locate(const std::string &name, svc99_catalog_record *out) {
  static test::LowArena arena(64 << 10);
  arena.reset();
  auto *rec = reinterpret_cast<svc99_catalog_record *>(arena.allocate(sizeof(svc99_catalog_record)));
  std::memset(rec->key, ' ', 52);
  std::memcpy(rec->key, name.data(), std::min<std::size_t>(name.size(), 44));
  uint8_t area[8] = {}, status[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  char names[260];
  std::memset(names, ' ', sizeof names);
  auto *fn = reinterpret_cast<decltype(&DSLOCATE)>(service("DSLOCATE"));
  fn("GU  ", area, reinterpret_cast<uint8_t *>(rec), names, status);
  if (out) std::memcpy(out, rec, sizeof *rec);
  return (uint32_t{status[0]} << 24) | (uint32_t{status[1]} << 16) | (uint32_t{status[2]} << 8) | status[3];
}

int32_t allocate(LowRecords &low, const Alloc &a) {
  low.reset();
  low.set_ddname(a.dd.empty() ? "SYS00000" : a.dd);
  low.set_dsname(a.dsn);
  std::memset(low.rr->member, ' ', 8);
  std::memcpy(low.rr->member, a.member.data(), std::min<std::size_t>(a.member.size(), 8));
  low.rr->status = a.status;
  low.rr->normal_disp = a.disp;
  low.rr->cond_disp = a.cond;
  low.rr->alloc_kind = a.kind ? a.kind : (!a.dsn.empty() && a.dsn[0] == '&' ? 0x80 : 0);
  if (a.space) {
    std::memcpy(low.rr->space_unit, "TRK ", 4);
    low.rr->primary_qty = 1;
  }
  if (!a.dsorg.empty()) {
    std::memset(low.rr->dsorg, ' ', 4);
    std::memcpy(low.rr->dsorg, a.dsorg.data(), std::min<std::size_t>(a.dsorg.size(), 4));
  }
  if (!a.volser.empty()) {
    std::memset(low.volsers, ' ', 6);
    std::memcpy(low.volsers, a.volser.data(), std::min<std::size_t>(a.volser.size(), 6));
    low.ext->volser_ptr = test::addr32(low.volsers);
    low.ext->volser_count = 1;
  }
  int32_t rc = rm(SVC99_RM_ALLOC_PREPARE, low.rr);
  if (rc == 0) {
    rc = rm(SVC99_RM_ALLOCATE, low.rr);
    if (rc == 0) rc = rm(SVC99_RM_ALLOC_COMPLETE, low.rr);
    int32_t finish = rm(SVC99_RM_ALLOC_FINISH, low.rr);
    if (rc == 0) rc = finish;
  }
  rm(SVC99_RM_END_REQUEST, low.rr);
  return rc;
}

int32_t unallocate(LowRecords &low, const std::string &dd, uint8_t override_disp) {
  low.reset();
  low.set_ddname(dd);
  int32_t rc = rm(SVC99_RM_FIND_DD, low.rr);
  if (rc == 0 && low.rr->open_count) rc = SVC99_RM_IN_USE;
  if (rc == 0 && override_disp) {
    low.rr->normal_disp = override_disp;
    rc = rm(SVC99_RM_UPDATE_DD, low.rr);
  }
  if (rc == 0) {
    rc = rm(SVC99_RM_UNALLOCATE, low.rr);
    if (rc == 0) rm(SVC99_RM_UNALLOC_COMPLETE, low.rr);
  }
  rm(SVC99_RM_END_REQUEST, low.rr);
  return rc;
}

ModuleOutcome submit(test::LowArena &arena, const Request &q) {
  test::RequestBuilder b(arena, q.verb);
  b.ebcdic(q.ebcdic);
  if (!q.dd.empty()) b.text_unit(0x0001, {q.dd});
  if (!q.dsn.empty()) b.text_unit(0x0002, {q.dsn});
  if (!q.member.empty()) b.text_unit(0x0003, {q.member});
  if (q.status) b.unit(0x0004, {test::byte(q.status)});
  if (q.disp) b.unit(0x0005, {test::byte(q.disp)});
  if (q.cond) b.unit(0x0006, {test::byte(q.cond)});
  if (!q.like.empty()) b.text_unit(0x800F, {q.like});
  if (q.verb == 1 && q.space && q.like.empty() && (q.status == 0x04 || q.status == 0)) {
    b.unit(0x0007);
    b.unit(0x000A, {test::be24(1)});
  }
  for (uint16_t key : q.flags) b.unit(key);
  for (uint16_t key : q.returns) {
    // The room each return key asks for: names 8 or 44, codes 1 or 2, a volume serial 6.
    uint16_t room = 8;
    if (key == 0x0056 || (q.verb == 7 && key == 0x0005)) room = 44;
    if (key == 0x0057 || (q.verb == 7 && key == 0x000A)) room = 2;
    if (key == 0x005D) room = 6;
    if ((q.verb == 7 && (key >= 0x0007 && key <= 0x000E && key != 0x000A)) || q.verb == 6) room = 1;
    b.return_unit(key, room);
  }
  test::Built built = b.build();
  test::Outcome o = built.run();
  ModuleOutcome m{o.r15, o.s99error, o.s99info, {}};
  std::size_t first = built.units.size() - q.returns.size();
  for (std::size_t k = first; k < built.units.size(); ++k) {
    const uint8_t *u = built.units[k];
    std::size_t n = (std::size_t{u[4]} << 8) | u[5];
    std::string v = q.ebcdic ? test::to_ascii(u + 6, n) : std::string(reinterpret_cast<const char *>(u + 6), n);
    m.returned.push_back(v);
  }
  return m;
}

namespace {
// Appends s in single quotes, each quote in it closed, escaped and opened again.
void append_quoted(std::string &out, const std::string &s) {
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
}
}  // namespace

std::string worker_command(const Config &config, const std::vector<std::string> &steps, const std::string &cwd) {
  std::string cmd;
  if (!cwd.empty()) {
    cmd.append("cd ");
    append_quoted(cmd, cwd);
    cmd.append(" && ");
  }
  cmd.append("SVC99_CATALOG=");
  append_quoted(cmd, config.catalog);
  cmd.append(" SVC99_DATA=");
  append_quoted(cmd, config.data_dir);
  if (config.pg_lease != Config{}.pg_lease) cmd.append(" SVC99_PG_LEASE=" + std::to_string(config.pg_lease));
  cmd.append(" SVC99_MSGECHO=0 " SVC99_REFHOST_WORKER);
  for (const std::string &s : steps) {
    cmd.push_back(' ');
    append_quoted(cmd, s);
  }
  return cmd;
}

std::vector<std::string> run_worker(const Config &config, const std::vector<std::string> &steps,
                                    const std::string &cwd) {
  std::string cmd = worker_command(config, steps, cwd);
  std::vector<std::string> lines;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  int status = pclose(p);
  if (status != 0) lines.push_back("exit " + std::to_string(status));
  return lines;
}

namespace {
std::vector<std::string> names_in(const std::string &dir, bool dotted) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if ((n[0] == '.') == dotted) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

std::vector<std::string> data_files(const Config &config) { return names_in(config.data_dir, false); }
std::vector<std::string> lock_files(const Config &config) { return names_in(config.data_dir + "/.enq", false); }

std::vector<std::string> enqueues_left(const Scratch &s) { return s.catalog->enqueued(s.config.data_dir); }

uint8_t status_code(const std::string &s) {
  return s == "OLD" ? 0x01 : s == "MOD" ? 0x02 : s == "NEW" ? 0x04 : s == "SHR" ? 0x08 : 0;
}

uint8_t disp_code(const std::string &s) {
  return s == "UNCATLG" ? 0x01 : s == "CATLG" ? 0x02 : s == "DELETE" ? 0x04 : s == "KEEP" ? 0x08 : 0;
}

}  // namespace svc99::refhost::testing
