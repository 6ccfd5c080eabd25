// ALLOCSRV, RUNSRV and DSLOCATE: the job step, its catalog and its data sets.
#include "internal.h"

namespace svc99::refhost {

std::vector<DdInfo> dd_table() { return {}; }
std::optional<DdInfo> find_dd(const std::string &) { return std::nullopt; }
bool open_dd(const std::string &) { return false; }
bool close_dd(const std::string &) { return false; }
bool catalog_define(const CatalogEntry &, std::string *error) {
  if (error) *error = "the catalog is not open";
  return false;
}
bool catalog_define_many(const std::vector<CatalogEntry> &, std::string *error) {
  if (error) *error = "the catalog is not open";
  return false;
}
std::optional<CatalogEntry> catalog_find(const std::string &) { return std::nullopt; }
std::vector<std::string> catalog_names(const std::string &) { return {}; }
bool catalog_remove(const std::string &) { return false; }
bool valid_dsname(std::string_view) { return false; }
std::string dataset_path(std::string_view) { return ""; }
bool dataset_enqueued(std::string_view) { return false; }

namespace detail {

bool catalog_start(const std::string &, std::string *) { return true; }
void catalog_stop() {}
bool datasets_start(const Config &, std::string *) { return true; }
void datasets_stop() {}
bool jobstep_start(const Config &, std::string *) { return true; }
void jobstep_stop() {}

int32_t allocsrv(int32_t, void *) { return rc_unknown_function; }
int32_t runsrv(int32_t, void *) { return rc_unknown_function; }
int32_t dslocate(const char *, uint8_t *, uint8_t *, char *, uint8_t status[4]) {
  status[0] = status[1] = status[2] = 0;
  status[3] = static_cast<uint8_t>(catalog_unreadable);
  return 0;
}

}  // namespace detail
}  // namespace svc99::refhost
