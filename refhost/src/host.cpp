// Settings, installation and the resolver that hands the services to the module.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "svc99/svc99.h"

namespace svc99::refhost {
namespace {

bool is_installed = false;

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
  if (!check_config(c, err)) return false;
  bool ok = detail::lowarea_start(c.max_dds, err) && detail::codepage_start(c.codepage, err) &&
            detail::messages_start(c, err) && detail::trace_start(c, err) && detail::datasets_start(c, err) &&
            detail::engine_start({c.catalog, detail::data_directory()}, err) && detail::jobstep_start(c, err);
  if (ok) detail::recover_dead_steps();
  if (!ok) {
    stop_rooms();
    return false;
  }
  is_installed = true;
  svc99_set_resolver(&resolve);
  return true;
}

void uninstall() {
  if (!is_installed) return;
  svc99_set_resolver(nullptr);
  stop_rooms();
  is_installed = false;
}

// Under the host's lock, so that it falls between two service calls of a request that
// another thread has in progress; the rest of that request finds the host gone. The
// module's lookup is restored after the lock is let go, as the module may be waiting for
// that request to end.
void abend() {
  {
    std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
    if (!is_installed) return;
    stop_rooms(true);
    is_installed = false;
  }
  svc99_set_resolver(nullptr);
}

bool installed() { return is_installed; }

void *service(const char *name) { return name ? resolve(name) : nullptr; }

namespace detail {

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
