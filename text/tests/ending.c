/* A program whose job step is ended by a signal: it allocates a new data set with a
   conditional DELETE, says "ready" and waits. With the argument "handle" it catches SIGTERM
   itself first and then ends normally with status 3. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <svc99/text.h>
#include <unistd.h>

static volatile sig_atomic_t caught = 0;
static void on_term(int sig) { caught = sig; }

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "handle") == 0) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
  }
  const char *req = "alloc fi(work) da('end.work') new catalog conddisp(delete) tracks space(1,1)";
  const int32_t rc = svc99_text(req, strlen(req), NULL);
  printf("%s\n", rc == 0 ? "ready" : "failed");
  fflush(stdout);
  if (rc != 0) return 1;
  while (!caught) pause();
  return 3;
}
