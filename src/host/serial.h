// One request at a time: both entries that touch the module's state hold this lock while
// they run. The thread that holds it is marked, so that a call made again from inside a
// host service on that thread is told apart instead of waiting for itself.
#pragma once

namespace svc99::host {

// True while this thread is serving a request (or setting the resolver).
bool serving_on_this_thread();

// Takes the lock and marks this thread; release() undoes both.
void acquire();
void release();

}  // namespace svc99::host
