// A session with a PostgreSQL server through libpq: statements prepared once per session,
// every value a bound parameter, and errors that name the server and the database but never
// carry the connection string or the password. libpq is loaded (dlopen) when the first
// session connects, so that a job step on a catalog file never loads it or what it needs.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace svc99::refhost::detail::pg {

// Whether a catalog setting names a PostgreSQL database: a postgresql:// (or postgres://)
// URI, or a libpq keyword string ("host=... dbname=..."). Anything else is a file path; a
// path that looks like a keyword string can be written as "./name=value".
bool is_conninfo(std::string_view setting);

// One bound parameter: text, or bytes sent in binary form.
struct Param {
  std::string_view value;
  bool binary = false;
  Param(std::string_view v) : value(v) {}
  Param(const std::string &v) : value(v) {}
  Param(const char *v) : value(v) {}
  static Param bytes(std::string_view v) {
    Param p(v);
    p.binary = true;
    return p;
  }
};

class Result {
 public:
  Result() = default;
  explicit Result(PGresult *r) : r_(r) {}
  Result(Result &&o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result &operator=(Result &&o) noexcept {
    if (this != &o) {
      clear();
      r_ = o.r_;
      o.r_ = nullptr;
    }
    return *this;
  }
  Result(const Result &) = delete;
  Result &operator=(const Result &) = delete;
  ~Result();

  bool ok() const;  // the command or query succeeded
  int rows() const;
  bool null(int row, int col) const;
  std::string text(int row, int col) const;
  long long number(int row, int col) const;
  bool boolean(int row, int col) const;  // "t"
  long long affected() const;            // rows a command changed
  std::string sqlstate() const;          // "" when there is none
  PGresult *get() const { return r_; }

 private:
  void clear();
  PGresult *r_ = nullptr;
};

class Session {
 public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  ~Session() { close(); }

  // Connects; on failure *error says which database on which server could not be reached
  // and why, never the password. application_name identifies the job step to operators.
  bool connect(const std::string &conninfo, const std::string &application_name, std::string *error);
  void close();
  bool open() const { return conn_ != nullptr; }

  bool prepare(const char *name, const char *sql, std::string *error);
  // A prepared statement, one round trip.
  Result run(const char *name, std::initializer_list<Param> params);
  // A statement without parameters (transaction control, the schema), one round trip.
  Result exec(const char *sql);
  // A prepared statement sent without waiting for its answer; collect() takes the answer
  // once the socket is readable: 1 with *out set, 0 while it is still on its way, -1 when the
  // session is lost. drain() waits for an answer still on its way and drops it, so that the
  // session can take requests again.
  bool send(const char *name, std::initializer_list<Param> params);
  int collect(Result *out);
  void drain();

  // The last failure's cause, one line, without secrets.
  std::string last_error() const { return last_error_; }
  // The connection to the server is gone: nothing sent on it can be trusted to have happened.
  bool lost() const;
  // "database D on server H port P": for messages and causes.
  std::string where() const { return where_; }
  uint64_t round_trips() const { return round_trips_; }
  // The session's socket (-1 when not connected), for a watch on it; and a look at what the
  // server has sent unasked (a termination, the connection closed): false once the session
  // is lost. Neither may run while another thread uses the session.
  int socket() const;
  bool check();

 private:
  Result finish(PGresult *r);
  int bind(std::initializer_list<Param> params, const char **values, int *lengths, int *formats);
  std::string scrub(std::string text) const;

  PGconn *conn_ = nullptr;
  bool ended_ = false;    // the server said the session ends, whatever libpq's status says yet
  std::string password_;  // only to keep it out of messages
  std::string where_;
  std::string last_error_;
  uint64_t round_trips_ = 0;
  std::string text_[16];  // NUL-terminated copies of text parameters, kept for their capacity
};

}  // namespace svc99::refhost::detail::pg
