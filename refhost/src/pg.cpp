// The libpq session of the PostgreSQL engine.
#include "pg.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace svc99::refhost::detail::pg {
namespace {

constexpr const char *default_connect_timeout = "10";  // seconds; libpq waits for TCP otherwise

bool keyword_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::string first_line(const char *text) {
  std::string s = text ? text : "";
  std::size_t end = s.find('\n');
  if (end != std::string::npos) s.resize(end);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

void ignore_notice(void *, const char *) {}

constexpr std::pair<const char *, const char *> keepalive_defaults[] = {{"keepalives", "1"},
                                                                        {"keepalives_idle", "5"},
                                                                        {"keepalives_interval", "2"},
                                                                        {"keepalives_count", "3"},
                                                                        {"tcp_user_timeout", "11000"}};

// The libpq functions used here, looked up once in the library loaded at the first connect.
struct Libpq {
  decltype(&PQconninfoParse) conninfoParse;
  decltype(&PQfreemem) freemem;
  decltype(&PQconnectdbParams) connectdbParams;
  decltype(&PQconninfoFree) conninfoFree;
  decltype(&PQhost) host;
  decltype(&PQport) port;
  decltype(&PQdb) db;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor;
  decltype(&PQfinish) finish;
  decltype(&PQprepare) prepare;
  decltype(&PQexecPrepared) execPrepared;
  decltype(&PQexec) exec;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQresultErrorMessage) resultErrorMessage;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetlength) getlength;
  decltype(&PQcmdTuples) cmdTuples;
  decltype(&PQresultErrorField) resultErrorField;
  decltype(&PQclear) clear;
  decltype(&PQntuples) ntuples;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQsocket) socket;
  decltype(&PQconsumeInput) consumeInput;
  decltype(&PQsendQueryPrepared) sendQueryPrepared;
  decltype(&PQisBusy) isBusy;
  decltype(&PQgetResult) getResult;
};

Libpq pq{};
bool pq_loaded = false;

template <class F>
bool find(void *lib, const char *name, F *out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

// Loads libpq once (it stays loaded); false with *error set when it cannot be had.
bool load_libpq(std::string *error) {
  if (pq_loaded) return true;
  void *lib = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *why = dlerror();
    *error = std::string("cannot load libpq (libpq.so.5), which a PostgreSQL catalog needs: ") + (why ? why : "");
    return false;
  }
  Libpq p{};
  bool ok = find(lib, "PQconninfoParse", &p.conninfoParse) && find(lib, "PQfreemem", &p.freemem) &&
            find(lib, "PQconnectdbParams", &p.connectdbParams) && find(lib, "PQconninfoFree", &p.conninfoFree) &&
            find(lib, "PQhost", &p.host) && find(lib, "PQport", &p.port) && find(lib, "PQdb", &p.db) &&
            find(lib, "PQstatus", &p.status) && find(lib, "PQerrorMessage", &p.errorMessage) &&
            find(lib, "PQsetNoticeProcessor", &p.setNoticeProcessor) && find(lib, "PQfinish", &p.finish) &&
            find(lib, "PQprepare", &p.prepare) && find(lib, "PQexecPrepared", &p.execPrepared) &&
            find(lib, "PQexec", &p.exec) && find(lib, "PQresultStatus", &p.resultStatus) &&
            find(lib, "PQresultErrorMessage", &p.resultErrorMessage) && find(lib, "PQgetvalue", &p.getvalue) &&
            find(lib, "PQgetlength", &p.getlength) && find(lib, "PQcmdTuples", &p.cmdTuples) &&
            find(lib, "PQresultErrorField", &p.resultErrorField) && find(lib, "PQclear", &p.clear) &&
            find(lib, "PQntuples", &p.ntuples) && find(lib, "PQgetisnull", &p.getisnull) &&
            find(lib, "PQsocket", &p.socket) && find(lib, "PQconsumeInput", &p.consumeInput) &&
            find(lib, "PQsendQueryPrepared", &p.sendQueryPrepared) && find(lib, "PQisBusy", &p.isBusy) &&
            find(lib, "PQgetResult", &p.getResult);
  if (!ok) {
    *error = "libpq.so.5 lacks a function a PostgreSQL catalog needs";
    return false;
  }
  pq = p;
  pq_loaded = true;
  return true;
}

}  // namespace

bool is_conninfo(std::string_view s) {
  if (s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0) return true;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::size_t start = i;
  while (i < s.size() && keyword_char(s[i])) ++i;
  if (i == start) return false;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == '=';
}

Result::~Result() { clear(); }

void Result::clear() {
  if (r_) pq.clear(r_);
  r_ = nullptr;
}

int Result::rows() const { return r_ ? pq.ntuples(r_) : 0; }

bool Result::null(int row, int col) const { return pq.getisnull(r_, row, col) != 0; }

bool Result::ok() const {
  if (!r_) return false;
  ExecStatusType st = pq.resultStatus(r_);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

std::string Result::text(int row, int col) const {
  return std::string(pq.getvalue(r_, row, col), static_cast<std::size_t>(pq.getlength(r_, row, col)));
}

long long Result::number(int row, int col) const { return std::strtoll(pq.getvalue(r_, row, col), nullptr, 10); }

bool Result::boolean(int row, int col) const { return pq.getvalue(r_, row, col)[0] == 't'; }

long long Result::affected() const {
  const char *n = r_ ? pq.cmdTuples(r_) : "";
  return *n ? std::strtoll(n, nullptr, 10) : 0;
}

std::string Result::sqlstate() const {
  const char *s = r_ ? pq.resultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

bool Session::connect(const std::string &conninfo, const std::string &application_name, std::string *error) {
  close();
  if (!load_libpq(error)) return false;
  char *parse_error = nullptr;
  PQconninfoOption *options = pq.conninfoParse(conninfo.c_str(), &parse_error);
  if (!options) {
    // libpq's message may quote a piece of the string, which may be a piece of a password.
    pq.freemem(parse_error);
    *error =
        "the catalog setting is not a valid PostgreSQL connection string (a postgresql:// URI or keyword=value "
        "pairs)";
    return false;
  }
  std::vector<const char *> keys, values;
  bool has_timeout = false, has_name = false, has_keepalives = false;
  for (PQconninfoOption *o = options; o->keyword; ++o) {
    if (!o->val) continue;
    keys.push_back(o->keyword);
    values.push_back(o->val);
    if (!std::strcmp(o->keyword, "password")) password_ = o->val;
    if (!std::strcmp(o->keyword, "connect_timeout")) has_timeout = true;
    if (!std::strcmp(o->keyword, "application_name")) has_name = true;
    if (!std::strncmp(o->keyword, "keepalives", 10) || !std::strcmp(o->keyword, "tcp_user_timeout"))
      has_keepalives = true;
  }
  // A network that breaks under an idle session is noticed within about 11 seconds (5 idle,
  // then 3 probes 2 seconds apart), and one that breaks under a request within 11 seconds.
  if (!has_keepalives)
    for (const auto &[key, value] : keepalive_defaults) {
      keys.push_back(key);
      values.push_back(value);
    }
  if (!has_timeout) {
    keys.push_back("connect_timeout");
    values.push_back(default_connect_timeout);
  }
  if (!has_name) {
    keys.push_back("application_name");
    values.push_back(application_name.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = pq.connectdbParams(keys.data(), values.data(), 0);
  pq.conninfoFree(options);
  if (!conn_) {
    *error = "cannot connect to the catalog database: out of memory";
    return false;
  }
  const char *host = pq.host(conn_), *port = pq.port(conn_), *db = pq.db(conn_);
  where_ = std::string("database \"") + (db ? db : "") + "\" on server " + (host && *host ? host : "(default)") +
           " port " + (port && *port ? port : "(default)");
  where_ = scrub(where_);
  if (pq.status(conn_) != CONNECTION_OK) {
    *error = "cannot reach the catalog " + where_ + ": " + scrub(first_line(pq.errorMessage(conn_)));
    close();
    return false;
  }
  pq.setNoticeProcessor(conn_, &ignore_notice, nullptr);
  return true;
}

void Session::close() {
  if (conn_) pq.finish(conn_);
  conn_ = nullptr;
  ended_ = false;
}

bool Session::prepare(const char *name, const char *sql, std::string *error) {
  if (!conn_) {
    *error = "not connected";
    return false;
  }
  Result r = finish(pq.prepare(conn_, name, sql, 0, nullptr));
  if (!r.ok()) *error = last_error_;
  return r.ok();
}

// The parameters in libpq's form; text ones are copied to be NUL-terminated.
int Session::bind(std::initializer_list<Param> params, const char **values, int *lengths, int *formats) {
  constexpr std::size_t max_params = sizeof text_ / sizeof text_[0];
  std::size_t n = 0;
  for (const Param &p : params) {
    if (n == max_params) break;
    if (p.binary) {
      values[n] = p.value.data();
    } else {
      text_[n].assign(p.value.data(), p.value.size());
      values[n] = text_[n].c_str();
    }
    lengths[n] = static_cast<int>(p.value.size());
    formats[n] = p.binary ? 1 : 0;
    ++n;
  }
  return static_cast<int>(n);
}

Result Session::run(const char *name, std::initializer_list<Param> params) {
  if (!conn_) {
    last_error_ = "not connected";
    return Result();
  }
  const char *values[sizeof text_ / sizeof text_[0]];
  int lengths[sizeof text_ / sizeof text_[0]], formats[sizeof text_ / sizeof text_[0]];
  const int n = bind(params, values, lengths, formats);
  return finish(pq.execPrepared(conn_, name, n, values, lengths, formats, 0));
}

bool Session::send(const char *name, std::initializer_list<Param> params) {
  if (!conn_) return false;
  const char *values[sizeof text_ / sizeof text_[0]];
  int lengths[sizeof text_ / sizeof text_[0]], formats[sizeof text_ / sizeof text_[0]];
  const int n = bind(params, values, lengths, formats);
  if (pq.sendQueryPrepared(conn_, name, n, values, lengths, formats, 0)) return true;
  last_error_ = scrub(first_line(pq.errorMessage(conn_)));
  return false;
}

int Session::collect(Result *out) {
  if (!conn_) return -1;
  if (pq.consumeInput(conn_) == 0) {
    last_error_ = scrub(first_line(pq.errorMessage(conn_)));
    return -1;
  }
  if (pq.isBusy(conn_)) return 0;
  PGresult *first = pq.getResult(conn_);
  for (PGresult *more; (more = pq.getResult(conn_)) != nullptr;) pq.clear(more);
  *out = finish(first);
  return 1;
}

void Session::drain() {
  if (!conn_) return;
  for (PGresult *r; (r = pq.getResult(conn_)) != nullptr;) pq.clear(r);
}

Result Session::exec(const char *sql) {
  if (!conn_) {
    last_error_ = "not connected";
    return Result();
  }
  return finish(pq.exec(conn_, sql));
}

bool Session::lost() const { return !conn_ || ended_ || pq.status(conn_) == CONNECTION_BAD; }

int Session::socket() const { return conn_ ? pq.socket(conn_) : -1; }

bool Session::check() {
  if (!conn_) return false;
  if (pq.consumeInput(conn_) == 0 && last_error_.empty()) last_error_ = scrub(first_line(pq.errorMessage(conn_)));
  return !lost();
}

Result Session::finish(PGresult *r) {
  ++round_trips_;
  Result result(r);
  if (!result.ok()) {
    const char *msg = r ? pq.resultErrorMessage(r) : nullptr;
    std::string line = first_line(msg && *msg ? msg : pq.errorMessage(conn_));
    if (line.empty()) line = "the server did not answer";
    last_error_ = scrub(line);
    // A server going down, or an operator ending the session, answers with a FATAL error
    // (57P01 to 57P03) before it closes the connection, and libpq may not yet have seen the
    // close: the session is gone all the same. So is one with a connection exception (08),
    // and one whose failure libpq itself reports, without a state from the server ("server
    // closed the connection unexpectedly" while the request was being sent).
    const std::string state = result.sqlstate();
    if (state.empty() || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) ended_ = true;
  }
  return result;
}

// Takes the password out of a text from the server or libpq, wherever it appears.
std::string Session::scrub(std::string text) const {
  if (password_.empty()) return text;
  for (std::size_t at; (at = text.find(password_)) != std::string::npos;) text.replace(at, password_.size(), "***");
  return text;
}

}  // namespace svc99::refhost::detail::pg
