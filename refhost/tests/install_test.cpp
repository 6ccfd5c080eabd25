// Installation of the reference host and its settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "svc99/refhost.h"

namespace svc99::refhost {
namespace {

// Checks that Config::from_environment falls back to its defaults and that variables set in the
// environment replace them.
TEST(RefhostConfig, DefaultsAndEnvironment) {
  unsetenv("SVC99_CATALOG");
  unsetenv("SVC99_CODEPAGE");
  Config d = Config::from_environment();
  EXPECT_EQ(d.catalog, "svc99-catalog.db");
  EXPECT_EQ(d.codepage, "IBM-1047");
  setenv("SVC99_CATALOG", "/tmp/x.db", 1);
  setenv("SVC99_TRACE_LEVEL", "3", 1);
  Config e = Config::from_environment();
  EXPECT_EQ(e.catalog, "/tmp/x.db");
  EXPECT_EQ(e.trace_level, 3);
  // The environment belongs to the whole process, so values left set would reach later tests.
  unsetenv("SVC99_CATALOG");
  unsetenv("SVC99_TRACE_LEVEL");
}

}  // namespace
}  // namespace svc99::refhost
