#include "platform/forks.h"

#include <pthread.h>

#include <cerrno>
#include <type_traits>

namespace zeph::platform {
namespace {

constexpr int kMutexes = static_cast<int>(LibraryMutex::count_);

// Trivially destructible, so it may be read from any exit hook.
constinit std::uint32_t generation = 0;

// Constant-initialised plain data: there before the first start-up hook
// and never destroyed, so a Member that an exit hook detaches still finds
// its mutex.
constinit pthread_mutex_t mutexes[kMutexes] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
                                               PTHREAD_MUTEX_INITIALIZER};
static_assert(std::is_trivially_destructible_v<pthread_mutex_t>);
static_assert(sizeof mutexes / sizeof mutexes[0] == kMutexes);

pthread_mutex_t& mutex_of(LibraryMutex m) {
  return mutexes[static_cast<int>(m)];
}

// Before the fork: every mutex in the nesting order, so the fork waits for
// the thread inside a record operation instead of copying its mutex held.
void lock_all() {
  for (pthread_mutex_t& m : mutexes) (void)::pthread_mutex_lock(&m);
}

void unlock_all() {
  for (int i = kMutexes; i-- > 0;) (void)::pthread_mutex_unlock(&mutexes[i]);
}

// In the child only the forking thread goes on; it is the one that holds
// every mutex here, so it can give them up.
void in_child() {
  ++generation;
  unlock_all();
}

}  // namespace

std::uint32_t process_generation() {
  return generation;
}

bool watch_forks() {
  // A function-local bool is trivially destructible; the handlers are
  // registered at most once whatever the number of calls.
  // pthread_atfork returns its error; errno is left as it was.
  static const int error = ::pthread_atfork(lock_all, unlock_all, in_child);
  if (error != 0) errno = error;
  return error == 0;
}

LibraryLock::LibraryLock(LibraryMutex mutex) : mutex_(mutex) {
  // Registered before any mutex is first taken: a fork that began earlier
  // cannot run its prepare handler against a mutex held here. Without them
  // (no memory for the registration) the mutex still keeps threads apart.
  (void)watch_forks();
  (void)::pthread_mutex_lock(&mutex_of(mutex_));
}

LibraryLock::~LibraryLock() {
  (void)::pthread_mutex_unlock(&mutex_of(mutex_));
}

}  // namespace zeph::platform
