// Test helper: what a program wrote to a stream the test gave it.
#pragma once

#include <cstdio>
#include <string>

namespace zeph::testing {

// Every byte written to `f` (a stream opened for update, such as
// std::tmpfile()), read back from its start; `f` is closed. A stream that
// cannot be read back (opened for writing only) gives what it can: nothing.
inline std::string take_contents(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

}  // namespace zeph::testing
