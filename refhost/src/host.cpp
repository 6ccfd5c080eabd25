// Settings, installation and the resolver that hands the services to the module.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "internal.h"
#include "pg.h"
#include "svc99/svc99.h"

namespace svc99::refhost {
namespace {

bool is_installed = false;
std::string made;  // by the last install()

constexpr const char *identity_file = ".svc99-catalog-id";

// The identity the data directory holds ("" when none), read beneath it.
std::string data_identity() {
  const int fd = detail::open_beneath(detail::data_directory() + "/" + identity_file, O_RDONLY);
  if (fd < 0) return "";
  char text[80] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string id(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Writes the identity into the data directory unless it has one; what it holds then.
std::string claim_data_identity(const std::string &id) {
  const std::string dir = detail::data_directory();
  const std::string making = dir + "/" + identity_file + "." + std::to_string(::getpid());
  const int fd = detail::open_beneath(making, O_WRONLY | O_CREAT | O_TRUNC, detail::lock_file_mode());
  if (fd >= 0) {
    const std::string line = id + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // A link fails where the name exists: the first job step's identity stays.
    if (written) [[maybe_unused]]
      int rc = ::link(making.c_str(), (dir + "/" + identity_file).c_str());
    ::unlink(making.c_str());
  }
  return data_identity();
}

std::string new_identity() {
  unsigned char bytes[16] = {};
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(reinterpret_cast<char *>(bytes), sizeof bytes);
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  bytes[0] ^= static_cast<unsigned char>(t.tv_nsec);
  bytes[1] ^= static_cast<unsigned char>(::getpid());
  std::string id;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

// The catalog and the data directory belong together: each holds the same identity, given
// to both the first time a job step opens them. A command that only reads writes none.
bool check_identity(const Config &c, bool made_data, std::string *error) {
  detail::Catalog &cat = detail::engine()->catalog();
  const std::string dir = detail::data_directory(), where = cat.where();
  std::string catalog_id, dir_id = data_identity();
  if (cat.identity(&catalog_id) == detail::CatalogResult::failed) {
    *error = "cannot read the catalog " + where + ": " + cat.cause();
    return false;
  }
  auto mismatch = [&] {
    *error = "the data directory " + dir + " belongs to another catalog than " + where + " (its identity is " + dir_id +
             ", the catalog's data directory has " + catalog_id +
             "); give the catalog's own data directory (SVC99_DATA, --data-dir) or the data directory's own "
             "catalog (SVC99_CATALOG, --catalog)";
    return false;
  };
  if (!catalog_id.empty() && !dir_id.empty()) return catalog_id == dir_id || mismatch();
  std::size_t n = 0;
  if (dir_id.empty() && cat.count(&n) == detail::CatalogResult::failed) {
    *error = "cannot read the catalog " + where + ": " + cat.cause();
    return false;
  }
  if (made_data && n > 0) {
    *error = "the catalog " + where + " lists " + std::to_string(n) + (n == 1 ? " data set" : " data sets") +
             ", but its data directory " + dir +
             " is missing: is the data directory mistyped (SVC99_DATA, --data-dir)?";
    return false;
  }
  if (!catalog_id.empty()) {
    if (n > 0) {
      *error = "the catalog " + where + " lists " + std::to_string(n) + (n == 1 ? " data set" : " data sets") +
               ", but the data directory " + dir +
               " is not its own (it holds no identity of a catalog): is the data directory mistyped "
               "(SVC99_DATA, --data-dir)?";
      return false;
    }
    if (!c.read_only) dir_id = claim_data_identity(catalog_id);
    return dir_id.empty() || dir_id == catalog_id || mismatch();
  }
  // A catalog without an identity (a new one, or one of an earlier layout) and a data
  // directory of another catalog: a mistyped catalog path, most likely.
  if (!dir_id.empty()) {
    *error = "the data directory " + dir + " belongs to another catalog than " + where + " (its identity is " + dir_id +
             ", and " + where + (cat.made() ? " was made just now" : " has none") +
             "): give the data directory's own catalog (SVC99_CATALOG, --catalog); to give the data directory to "
             "this catalog, remove " +
             dir + "/" + identity_file;
    return false;
  }
  if (c.read_only) return true;
  // A catalog of an earlier layout binds to its data directory only where that holds some
  // of its data sets' files: one that holds none of them may well be the wrong one, and
  // is left to verify (whose repair then refuses to empty the catalog).
  if (n > 0) {
    std::vector<std::string> names;
    if (cat.names("", &names) != detail::CatalogResult::found) return true;
    bool any = false;
    for (std::size_t i = 0; i < names.size() && i < 100 && !any; ++i)
      any = detail::dataset_file_exists(dataset_path(names[i]));
    if (!any) return true;
  }
  // Both get a new identity. Where the catalog takes no write (a full disk) it is done later.
  if (cat.claim_identity(new_identity()) != detail::CatalogResult::found ||
      cat.identity(&catalog_id) != detail::CatalogResult::found)
    return true;
  if (dir_id.empty()) dir_id = claim_data_identity(catalog_id);
  return dir_id.empty() || dir_id == catalog_id || mismatch();
}

std::string env_or(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
}

// A whole decimal number from lo to hi; an empty or unset variable gives the fallback.
// Anything else is noted in *problems with the variable's name, and gives the fallback.
long env_number(const char *name, long fallback, long lo, long hi, std::string *problems) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  errno = 0;
  char *end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end == '\0' && errno == 0 && n >= lo && n <= hi) return n;
  if (!problems->empty()) *problems += "; ";
  *problems +=
      std::string(name) + "=" + v + ": not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  return fallback;
}

bool volume_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '#' || c == '$';
}

// The fields install() cannot take, named with the variable each comes from.
bool check_config(const Config &c, std::string *error) {
  if (!c.environment_error.empty()) {
    *error = c.environment_error;
    return false;
  }
  if (c.max_dds == 0 || c.max_dds > 99999) {
    *error = "the DD table capacity must be 1 to 99999 (SVC99_MAX_DDS)";
    return false;
  }
  if (c.environment < 0 || c.environment > 255) {
    *error = "the environment code " + std::to_string(c.environment) + " must be 0 to 255 (SVC99_ENVIRONMENT)";
    return false;
  }
  bool volume_ok = !c.volume.empty() && c.volume.size() <= 6;
  for (char ch : c.volume) volume_ok = volume_ok && volume_character(ch);
  if (!volume_ok) {
    *error = "the volume serial '" + c.volume + "' must be 1 to 6 characters of A-Z, 0-9, @, #, $ (SVC99_VOLUME)";
    return false;
  }
  if (!c.share.empty() && c.share != "private" && c.share != "group") {
    *error = "the sharing '" + printable(c.share) + "' must be private or group (SVC99_SHARE)";
    return false;
  }
  if (c.pg_lease < 1 || c.pg_lease > 3600) {
    *error = "the lease of " + std::to_string(c.pg_lease) + " seconds must be 1 to 3600 (SVC99_PG_LEASE)";
    return false;
  }
  if (std::string why = detail::parse_space(c.default_space, nullptr); !why.empty()) {
    *error = "the default space '" + printable(c.default_space) + "' " + why + " (SVC99_DEFAULT_SPACE)";
    return false;
  }
  return true;
}

template <class F>
void *entry(F *f) {
  return reinterpret_cast<void *>(f);
}

// A chain of comparisons rather than a table, so that it works during static
// initialisation too.
void *resolve(const char *name) {
  using namespace detail;
  if (!std::strcmp(name, "VRNMSG")) return entry(&vrnmsg);
  if (!std::strcmp(name, "CHARMAP")) return entry(&charmap);
  if (!std::strcmp(name, "ALLOCSRV")) return entry(&allocsrv);
  if (!std::strcmp(name, "RUNSRV")) return entry(&runsrv);
  if (!std::strcmp(name, "DSLOCATE")) return entry(&dslocate);
  if (!std::strcmp(name, "HXT_TRACER_GET")) return entry(&tracer_get);
  if (!std::strcmp(name, "HXT_COMP_PROPERTY_GET")) return entry(&comp_property_get);
  if (!std::strcmp(name, "HXT_TRACER_LEVEL_GET")) return entry(&tracer_level_get);
  if (!std::strcmp(name, "HXT_TRACER_NOTIFY")) return entry(&tracer_notify);
  if (!std::strcmp(name, "HXT_TRACE")) return entry(&trace);
  if (!std::strcmp(name, "HOST_DISPLAY")) return entry(&host_display);
  if (!std::strcmp(name, "HOST_STOP_RUN")) return entry(&host_stop_run);
  return nullptr;
}

void stop_rooms(bool abnormal = false) {
  detail::jobstep_stop(abnormal);
  detail::engine_stop();
  detail::datasets_stop();
  detail::trace_stop();
  detail::messages_stop();
  detail::lowarea_stop();
}

}  // namespace

Config Config::from_environment() {
  Config c;
  c.catalog = env_or("SVC99_CATALOG", "svc99-catalog.db");
  c.data_dir = env_or("SVC99_DATA", "svc99-data");
  c.codepage = env_or("SVC99_CODEPAGE", "IBM-1047");
  c.message_log = env_or("SVC99_MSGLOG", "");
  c.trace_file = env_or("SVC99_TRACE", "");
  c.trace_properties = env_or("SVC99_TRACE_PROPS", "");
  std::string *problems = &c.environment_error;
  c.trace_level = static_cast<int>(env_number("SVC99_TRACE_LEVEL", 0, INT32_MIN, INT32_MAX, problems));
  c.echo_messages = env_number("SVC99_MSGECHO", 1, 0, 1, problems) != 0;
  c.environment = static_cast<int>(env_number("SVC99_ENVIRONMENT", 13, 0, 255, problems));
  c.max_dds = static_cast<std::size_t>(env_number("SVC99_MAX_DDS", 4096, 1, 99999, problems));
  c.volume = env_or("SVC99_VOLUME", "MVSX01");
  c.share = env_or("SVC99_SHARE", "private");
  c.default_space = env_or("SVC99_DEFAULT_SPACE", "TRK(1,1)");
  c.pg_lease = static_cast<int>(env_number("SVC99_PG_LEASE", 30, 1, 3600, problems));
  return c;
}

bool install(const Config &config, std::string *error) {
  if (is_installed) uninstall();
  std::string local;
  std::string *err = error ? error : &local;
  err->clear();
  Config c = config;
  if (c.catalog.empty()) c.catalog = "svc99-catalog.db";
  if (c.data_dir.empty()) c.data_dir = "svc99-data";
  if (c.codepage.empty()) c.codepage = "IBM-1047";
  if (c.volume.empty()) c.volume = "MVSX01";
  if (c.default_space.empty()) c.default_space = "TRK(1,1)";
  if (!check_config(c, err)) return false;
  made.clear();
  bool made_data = false;
  // What a refused installation takes away again: the set-up directories it made.
  std::vector<std::string> set_up;
  for (const char *sub : {"/.temp", "/.enq"})
    if (std::error_code ec; !std::filesystem::exists(c.data_dir + sub, ec)) set_up.push_back(c.data_dir + sub);
  bool ok = detail::lowarea_start(c.max_dds, err) && detail::codepage_start(c.codepage, err) &&
            detail::messages_start(c, err) && detail::trace_start(c, err) &&
            detail::datasets_start(c, err, &made_data) &&
            detail::engine_start({c.catalog, detail::data_directory(), !c.read_only, c.pg_lease}, err) &&
            check_identity(c, made_data, err) && detail::jobstep_start(c, err);
  if (ok) {
    const bool made_catalog = detail::engine()->catalog().made();
    if (made_catalog) made = "a new catalog " + detail::engine()->catalog().where();
    if (made_data) made += (made.empty() ? "a new data directory " : " and data directory ") + detail::data_directory();
  }
  if (ok && c.read_only)
    detail::preview_recovery();
  else if (ok)
    detail::recover_dead_steps();
  if (!ok) {
    const std::string data = detail::data_directory();
    const bool made_file =
        detail::engine() && detail::engine()->catalog().made() && !detail::pg::is_conninfo(c.catalog);
    stop_rooms();
    // A catalog file or data directory made for an installation that failed holds only what
    // it made: it goes.
    std::error_code ec;
    if (made_data && !data.empty()) std::filesystem::remove_all(data, ec);
    for (const std::string &dir : set_up) std::filesystem::remove_all(dir, ec);
    if (made_file)
      for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(c.catalog + suffix, ec);
    return false;
  }
  is_installed = true;
  svc99_set_resolver(&resolve);
  detail::engine_watch();
  return true;
}

void set_programs_ender(void (*end_programs)()) { detail::programs_ender.store(end_programs); }

void set_hold_keeper(void (*keep)(int fd, bool held)) { detail::hold_keeper.store(keep); }

void uninstall() {
  if (!is_installed) return;
  detail::end_programs();
  svc99_set_resolver(nullptr);
  stop_rooms();
  is_installed = false;
}

// Under the host's lock, so that it falls between two service calls of a request that
// another thread has in progress; the rest of that request finds the host gone. The
// module's lookup is restored after the lock is let go, as the module may be waiting for
// that request to end.
void abend() {
  detail::end_programs();
  {
    std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
    if (!is_installed) return;
    stop_rooms(true);
    is_installed = false;
  }
  svc99_set_resolver(nullptr);
}

bool installed() { return is_installed; }

std::string made_at_install() { return made; }

void *service(const char *name) { return name ? resolve(name) : nullptr; }

namespace detail {

std::atomic<void (*)()> programs_ender{nullptr};
std::atomic<void (*)(int, bool)> hold_keeper{nullptr};

void keep_hold(int fd, bool held) {
  if (void (*fn)(int, bool) = hold_keeper.load(); fn && fd >= 0) fn(fd, held);
}

void end_programs() {
  if (void (*fn)() = programs_ender.load()) fn();
}

int32_t host_display(const char *text, int32_t length, int32_t end_line) {
  if (text && length > 0) std::fwrite(text, 1, static_cast<std::size_t>(length), stderr);
  if (end_line) std::fputc('\n', stderr);
  std::fflush(stderr);
  return 0;
}

// The run stops on the module's fatal error: the job step ends abnormally first.
void host_stop_run(int32_t status) {
  abend();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace detail
}  // namespace svc99::refhost
