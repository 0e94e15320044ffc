// Telling a forked process from the one it was forked from, without a system
// call: a number that a fork handler bumps in every child. And the library's
// own mutexes, which the fork handlers hold across every fork().
#pragma once

#include <cstdint>

#include "zeph/platform/export.h"

namespace zeph::platform {

// Registers, once per process, the fork handlers: the child's bumps the
// generation at every fork(), and all of them keep the library's mutexes
// (below) whole across it. False, with errno set to the registration's
// error, when they could not be registered: the generation then tells
// nothing. Call it before the state it guards is
// created; a LibraryLock calls it before it locks.
ZEPH_PLATFORM_INTERNAL [[nodiscard]] bool watch_forks();

// The generation of this process: it differs from the one read before a
// fork in the child, from the first instruction the child runs after it.
// Not inline: the number is one for the whole process, also where the layers
// are shared libraries of their own.
ZEPH_PLATFORM_INTERNAL std::uint32_t process_generation();

// The library's mutexes, in the one order in which they nest: a thread that
// holds one takes only those listed after it. `database`: the member
// database and each record operation on it; `homes`: the kept home
// directories that paths are mapped through; `conversions`: the cached
// character-set conversions.
enum class LibraryMutex { database, homes, conversions, count_ };

// Holds one of the library's mutexes while it lives; not recursive. The
// mutexes are plain data, never destroyed, so a lock may be taken from any
// start-up or exit hook; an uncontended one costs no system call. fork()
// waits, in its prepare handler, until no other thread holds any of them, so
// the child starts with all of them free. A child made without the fork
// handlers (_Fork, a raw clone) may find one held by a thread it does not
// have, and then waits for ever at its first library call that takes it.
class ZEPH_PLATFORM_INTERNAL LibraryLock {
 public:
  explicit LibraryLock(LibraryMutex mutex);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  LibraryMutex mutex_;
};

}  // namespace zeph::platform
