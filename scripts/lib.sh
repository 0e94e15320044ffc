# Shared by the scripts: sourced, never run.

# The job count for builds and test runs: ZEPH_JOBS, else every CPU.
zeph_jobs() {
  local jobs=${ZEPH_JOBS:-$(nproc)}
  if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "ZEPH_JOBS must be a positive whole number of jobs, not '$jobs'" >&2
    return 2
  fi
  echo "$jobs"
}

# The CMake generator arguments: Ninja where it is installed, else the default.
# An if, not `&&`: as the last command of a sourced file a failed test would
# be the file's status, and `set -e` would end a script that sources it.
zeph_generator=()
if command -v ninja >/dev/null 2>&1; then zeph_generator=(-G Ninja); fi

# Whether a program built with ThreadSanitizer starts here (under `dir`, a
# scratch place of the build); some kernels' address randomisation places
# mappings where the runtime refuses to run ("unexpected memory mapping").
zeph_tsan_starts() {
  local dir=$1 probe
  mkdir -p "$dir"
  probe="$dir/tsan-probe"
  printf 'int main() { return 0; }\n' >"$probe.cpp"
  "${CXX:-c++}" -fsanitize=thread "$probe.cpp" -o "$probe" && "$probe" >/dev/null 2>&1
}

# Runs a command with its output held back, and shows that output (the
# configure's messages, the compiler's errors: ninja writes them on standard
# output) when the command fails; returns the command's status.
zeph_quietly() {
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$output" >&2
    echo "failed ($status): $*" >&2
  fi
  return "$status"
}
