// The PostgreSQL server of the test run and a schema of its own for one test: what every
// test that runs a job step on a PostgreSQL catalog uses, in this process or in the svc99
// command it starts.
#pragma once

#include <string>
#include <vector>

namespace svc99::refhost::testing {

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

}  // namespace svc99::refhost::testing
