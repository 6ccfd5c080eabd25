// Runs a test script with a PostgreSQL catalog of its own: a new schema on the test run's
// server, named to the script in SVC99_TEST_CATALOG and dropped when the script ends.
//   svc99_with_pg_catalog COMMAND [ARG...]
// Exits with the script's status, or 77 (skipped) with the reason when no server is there.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pg_schema.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  svc99::refhost::testing::PgSchema schema;
  if (schema.catalog().empty()) {
    std::printf("skipped: %s\n", schema.skip().c_str());
    return 77;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SVC99_TEST_CATALOG", schema.catalog().c_str(), 1);
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return 1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
