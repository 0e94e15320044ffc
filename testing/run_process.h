// Test helper: runs a program as a child process in a given directory and
// collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace zeph::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// A program of the build tree under test, by its path there (as
// "converter/rosterin"): ctest names the tree in ZEPH_TEST_BINARY_DIR; a test
// started by hand runs in it.
inline std::string built_program(const std::string& relative) {
  const char* dir = std::getenv("ZEPH_TEST_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// What a child does to itself before it executes the program (limits,
// signal dispositions); null for nothing.
using ChildSetup = void (*)();

// Starts `exe` with `args` in `cwd`, standard output to `out_path` and
// standard error to `err_path` (the same path merges them). Returns the pid.
inline pid_t start_process(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& cwd, const std::string& out_path,
                           const std::string& err_path, ChildSetup setup = nullptr) {
  std::vector<std::string> storage;
  storage.push_back(exe);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err =
      err_path == out_path ? out : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = ::open("/dev/null", O_RDONLY);
  if (out < 0 || err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (setup != nullptr) setup();
  ::execv(exe.c_str(), argv.data());
  ::_exit(127);
}

// Reaps the child: its exit status, or -1 when it did not exit normally.
// With `usage`, also its CPU times and peak resident memory.
inline int wait_status(pid_t pid, rusage* usage = nullptr) {
  int raw = 0;
  rusage ignored{};
  if (::wait4(pid, &raw, 0, usage != nullptr ? usage : &ignored) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs `exe` to its end. With `merged`, both streams go to `out`.
inline ProcessResult run_process(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& cwd, bool merged = false,
                                 ChildSetup setup = nullptr) {
  std::string out_template = scratch_root() + "/zeph-out.XXXXXX";
  std::string err_template = scratch_root() + "/zeph-err.XXXXXX";
  const int out_fd = ::mkstemp(out_template.data());
  const int err_fd = ::mkstemp(err_template.data());
  ProcessResult result;
  if (out_fd < 0 || err_fd < 0) return result;
  ::close(out_fd);
  ::close(err_fd);
  const std::string out_path = out_template;
  const std::string err_path = merged ? out_path : std::string(err_template);
  result.status = wait_status(start_process(exe, args, cwd, out_path, err_path, setup));
  result.out = slurp(out_path);
  if (!merged) result.err = slurp(err_path);
  ::unlink(out_template.c_str());
  ::unlink(err_template.c_str());
  return result;
}

}  // namespace zeph::testing
