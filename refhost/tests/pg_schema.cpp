#include "pg_schema.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "pg.h"

namespace svc99::refhost::testing {

const char *backend_name(Backend b) { return b == Backend::sqlite ? "sqlite" : "postgresql"; }

std::string postgres_server(std::string *why) {
  if (const char *given = std::getenv("SVC99_TEST_POSTGRES"); given && *given) return given;
  const char *state = std::getenv("SVC99_TEST_POSTGRES_STATE");
  if (!state || !*state) {
    *why = "no PostgreSQL server for the tests (run them through ctest, or set SVC99_TEST_POSTGRES)";
    return "";
  }
  std::ifstream in(state);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("conninfo=", 0) == 0) return line.substr(9);
    if (line.rfind("skip=", 0) == 0) {
      *why = line.substr(5);
      return "";
    }
  }
  *why = std::string("no PostgreSQL server: ") + state + " says none was started";
  return "";
}

namespace {

// The server's connection string with the search path set to one schema.
std::string with_schema(const std::string &server, const std::string &schema) {
  if (server.rfind("postgres", 0) == 0 && server.find("://") != std::string::npos)
    return server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  return server + " options=-csearch_path=" + schema;
}

}  // namespace

PgSchema::PgSchema() {
  std::string server = postgres_server(&skip_);
  if (server.empty()) return;
  detail::pg::Session admin;
  std::string error;
  if (!admin.connect(server, "svc99 test", &error)) {
    skip_ = error;
    return;
  }
  // This process's id, a count and a random part: no two tests of any run on the server
  // share a name, even when processes of two machines have the same id.
  static int made = 0;
  static std::random_device entropy;
  char name[48];
  std::snprintf(name, sizeof name, "t%ld_%d_%08x", static_cast<long>(getpid()), ++made, entropy());
  name_ = name;
  if (!admin.exec(("CREATE SCHEMA " + name_).c_str()).ok()) {
    skip_ = "cannot make a schema for the test: " + admin.last_error();
    name_.clear();
    return;
  }
  server_ = server;
  catalog_ = with_schema(server, name_);
}

PgSchema::~PgSchema() {
  if (name_.empty()) return;
  detail::pg::Session admin;
  std::string error;
  if (admin.connect(server_, "svc99 test", &error)) admin.exec(("DROP SCHEMA " + name_ + " CASCADE").c_str());
}

std::vector<std::string> PgSchema::column(const std::string &query) const {
  detail::pg::Session s;
  std::string error;
  if (catalog_.empty()) return {"failed: " + skip_};
  if (!s.connect(catalog_, "svc99 test", &error)) return {"failed: " + error};
  detail::pg::Result r = s.exec(query.c_str());
  if (!r.ok()) return {"failed: " + s.last_error()};
  std::vector<std::string> out;
  for (int row = 0; row < r.rows(); ++row) out.push_back(r.text(row, 0));
  return out;
}

// The ENQ of a name is the one-key advisory lock of the catalog's lock space (the OID of its
// data set table) and the name's number; pg_locks shows the two halves as classid and objid.
std::vector<std::string> PgSchema::enqueued() const {
  return column(
      "SELECT DISTINCT n.name FROM pg_locks l JOIN svc99_enq_names n ON n.id::bigint = l.objid::bigint"
      " WHERE l.locktype = 'advisory' AND l.objsubid = 1 AND l.granted"
      " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
      " AND l.classid::bigint = 'svc99_datasets'::regclass::oid::bigint ORDER BY n.name");
}

TestCatalog::TestCatalog(Backend backend, const std::string &file) {
  if (backend == Backend::sqlite) {
    setting_ = file;
    return;
  }
  schema_ = std::make_unique<PgSchema>();
  setting_ = schema_->catalog();
  skip_ = schema_->skip();
}

std::vector<std::string> TestCatalog::enqueued(const std::string &data_dir) const {
  if (schema_) return schema_->enqueued();
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_dir + "/.enq", ec), end; !ec && it != end; it.increment(ec))
    if (std::string n = it->path().filename().string(); n[0] != '.') out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace svc99::refhost::testing
