// The PostgreSQL session under the shared catalog: which settings name a database, values
// that travel only as bound parameters, errors that name the server but never the password,
// and a connection that the server drops.
#include <gtest/gtest.h>

#include "pg.h"
#include "support.h"

namespace svc99::refhost::testing {
namespace {

using detail::pg::Param;
using detail::pg::Session;

TEST(PgSession, SettingsThatNameADatabase) {
  struct Case {
    const char *setting;
    bool database;
  } cases[] = {
      {"postgresql://batch@db1/svc99", true},
      {"postgres:///svc99?host=/run/pg", true},
      {"host=db1 dbname=svc99", true},
      {"  dbname = svc99", true},
      {"svc99-catalog.db", false},
      {"/shared/catalog.db", false},
      {"./host=x.db", false},  // a file whose name looks like a keyword
      {"/tmp/a=b.db", false},
      {"", false},
      {"=x", false},
  };
  for (const Case &c : cases) EXPECT_EQ(detail::pg::is_conninfo(c.setting), c.database) << c.setting;
}

TEST(PgSession, UnreachableServerIsNamedWithoutThePassword) {
  const char *settings[] = {
      "host=/nonexistent/pgdir port=6543 dbname=payroll user=batch password=Hunter2Secret",
      "postgresql://batch:Hunter2Secret@/payroll?host=/nonexistent/pgdir&port=6543",
  };
  for (const char *setting : settings) {
    Session s;
    std::string error;
    EXPECT_FALSE(s.connect(setting, "svc99 test", &error));
    EXPECT_NE(error.find("\"payroll\""), std::string::npos) << error;
    EXPECT_NE(error.find("/nonexistent/pgdir"), std::string::npos) << error;
    EXPECT_NE(error.find("6543"), std::string::npos) << error;
    EXPECT_EQ(error.find("Hunter2Secret"), std::string::npos) << error;
    EXPECT_FALSE(s.open());
  }
  // A string libpq cannot parse: its message would quote the stray word.
  Session s;
  std::string error;
  EXPECT_FALSE(s.connect("host=db1 password=Hunter2 Secret", "svc99 test", &error));
  EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
  EXPECT_NE(error.find("connection string"), std::string::npos) << error;
}

class PgServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = postgres_server(&why);
    if (server.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(s.connect(server, "svc99 test", &error)) << error;
  }
  std::string server;
  Session s;
};

TEST_F(PgServer, ValuesTravelAsBoundParameters) {
  std::string error;
  ASSERT_TRUE(s.prepare("echo", "SELECT $1::text, encode($2::bytea, 'hex')", &error)) << error;
  const std::string hostile = "A'; DROP TABLE x; --\\ \"$1\"";
  const std::string bytes("\0\0\x1f\x40", 4);
  auto r = s.run("echo", {hostile, Param::bytes(bytes)});
  ASSERT_TRUE(r.ok()) << s.last_error();
  EXPECT_EQ(r.text(0, 0), hostile);
  EXPECT_EQ(r.text(0, 1), "00001f40");
  EXPECT_EQ(s.round_trips(), 2u);
}

TEST_F(PgServer, ADroppedConnectionIsLost) {
  auto me = s.exec("SELECT pg_backend_pid()");
  ASSERT_TRUE(me.ok()) << s.last_error();
  Session other;
  std::string error;
  ASSERT_TRUE(other.connect(server, "svc99 test", &error)) << error;
  ASSERT_TRUE(other.prepare("kill", "SELECT pg_terminate_backend($1::int, 5000)", &error)) << error;
  auto killed = other.run("kill", {me.text(0, 0)});
  ASSERT_TRUE(killed.ok() && killed.boolean(0, 0)) << other.last_error();
  EXPECT_FALSE(s.lost());  // not known until the session next speaks
  EXPECT_FALSE(s.exec("SELECT 1").ok());
  EXPECT_TRUE(s.lost());
  EXPECT_FALSE(s.last_error().empty());
  EXPECT_FALSE(other.lost());
}

}  // namespace
}  // namespace svc99::refhost::testing
