// Telling a forked process from the one it was forked from, without a system
// call: a number that a fork handler bumps in every child.
#pragma once

#include <cstdint>

namespace zeph::platform {

namespace fork_detail {
// Trivially destructible, so it may be read from any exit hook.
inline std::uint32_t generation = 0;
}  // namespace fork_detail

// Registers, once per process, the child handler that bumps the generation
// at every fork(); false when it could not be registered, and the generation
// then tells nothing. Call it before the state it guards is created.
[[nodiscard]] bool watch_forks();

// The generation of this process: it differs from the one read before a
// fork in the child, from the first instruction the child runs after it.
inline std::uint32_t process_generation() {
  return fork_detail::generation;
}

}  // namespace zeph::platform
