#include "host/serial.h"

#include <mutex>

namespace svc99::host {
namespace {

std::mutex lock;
thread_local bool serving = false;

}  // namespace

bool serving_on_this_thread() { return serving; }

void acquire() {
  lock.lock();
  serving = true;
}

void release() {
  serving = false;
  lock.unlock();
}

}  // namespace svc99::host
