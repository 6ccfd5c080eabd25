// The catalog engines, the PostgreSQL server of the test run and a schema of its own for one
// test: what every test that runs job steps on both engines uses, in this process or in the
// svc99 commands it starts.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace svc99::refhost::testing {

// The catalog engines a job step can run on; a suite over both takes one as its parameter.
enum class Backend { sqlite, postgresql };
const char *backend_name(Backend b);
inline void PrintTo(Backend b, std::ostream *os) { *os << backend_name(b); }
constexpr Backend backends[] = {Backend::sqlite, Backend::postgresql};

// The server: $SVC99_TEST_POSTGRES (a connection string), else the one scripts/pg-server
// started, whose state file $SVC99_TEST_POSTGRES_STATE names. "" with *why set when there is
// none; the tests that need it then skip with that reason.
std::string postgres_server(std::string *why);

// A new schema in that server, dropped with everything in it at the end. catalog() is the
// server's connection string with the search path set to the schema: a job step given it as
// its catalog keeps its tables there and sees no other test's. When no server or schema can
// be had, catalog() is "" and skip() says why.
class PgSchema {
 public:
  PgSchema();
  ~PgSchema();
  PgSchema(const PgSchema &) = delete;
  PgSchema &operator=(const PgSchema &) = delete;

  const std::string &catalog() const { return catalog_; }
  const std::string &skip() const { return skip_; }
  // The first column of each row a query run in the schema gives; {"failed: why"} when it
  // fails.
  std::vector<std::string> column(const std::string &query) const;
  // The names whose ENQ some job step holds, in order.
  std::vector<std::string> enqueued() const;

 private:
  std::string server_{}, name_{}, catalog_{}, skip_{};
};

// The catalog of one test on either engine: the SQLite file `file`, or a PgSchema. setting()
// is what SVC99_CATALOG or --catalog is given; "" with skip() set when the engine cannot be
// had.
class TestCatalog {
 public:
  TestCatalog(Backend backend, const std::string &file);
  const std::string &setting() const { return setting_; }
  const std::string &skip() const { return skip_; }
  // The names whose ENQ a job step holds, or (on SQLite) whose lock file under data_dir is
  // left, in order.
  std::vector<std::string> enqueued(const std::string &data_dir) const;
  const PgSchema *schema() const { return schema_.get(); }

 private:
  std::string setting_{}, skip_{};
  std::unique_ptr<PgSchema> schema_{};
};

}  // namespace svc99::refhost::testing
