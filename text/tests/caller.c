/* A program of a job step, linked with libsvc99-text alone: each argument is a request for
   svc99_text, or one of env=NAME (prints the variable), path=DD (prints svc99_dd_path) and
   exit=N (ends with status N). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <svc99/text.h>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strncmp(a, "exit=", 5) == 0) return atoi(a + 5);
    if (strncmp(a, "env=", 4) == 0) {
      const char *v = getenv(a + 4);
      printf("%s=%s\n", a + 4, v ? v : "(unset)");
      continue;
    }
    if (strncmp(a, "path=", 5) == 0) {
      char path[1024];
      const int32_t n = svc99_dd_path(a + 5, path, sizeof path);
      printf("path %s %s\n", a + 5, n < 0 ? "(none)" : path);
      continue;
    }
    svc99_text_message messages[8];
    svc99_text_value values[8];
    char text[4096];
    svc99_text_result r = {messages, 8, values, 8, text, sizeof text, 0, 0, 0, 0, 0, 0, 0, 0, ""};
    const int32_t rc = svc99_text(a, strlen(a), &r);
    printf("rc %d r15 %u", (int)rc, (unsigned)r.r15);
    for (size_t k = 0; k < r.value_count && k < 8; ++k)
      printf(" %s=%.*s", values[k].keyword, (int)values[k].length,
             values[k].bytes ? (const char *)values[k].bytes : "");
    if (r.error_reason[0]) printf(" (%s)", r.error_reason);
    printf("\n");
  }
  return 0;
}
