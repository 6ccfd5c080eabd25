// A program of a job step that is killed while a request of its own is on its way to the
// step: argv[1] is performed through svc99_text as usual; argv[2] is then sent to the step
// (whole, or with "part" as argv[3] only its first bytes) and the program kills itself
// before any answer can come.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "program.h"
#include "svc99/text.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::printf("rc %d\n", static_cast<int>(svc99_text(argv[1], std::strlen(argv[1]), nullptr)));
  std::fflush(stdout);

  const char *name = std::getenv(svc99::text::jobstep_variable);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!name || std::strlen(name) >= sizeof addr.sun_path) return 2;
  std::strcpy(addr.sun_path, name);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 2;
  const std::string_view request = argv[2];
  if (argc > 3 && std::strcmp(argv[3], "part") == 0) {
    // The frame's length word (native order) promises the whole text; half of it follows.
    const uint32_t length = static_cast<uint32_t>(request.size() + 1);
    if (::write(fd, &length, sizeof length) != sizeof length || ::write(fd, "R", 1) != 1 ||
        ::write(fd, request.data(), request.size() / 2) < 0)
      return 2;
  } else {
    std::vector<uint8_t> frame;
    if (!svc99::text::send_message(fd, 'R', request, frame)) return 2;
  }
  ::raise(SIGKILL);
  return 2;
}
