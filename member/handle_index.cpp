/*
 * Finds the records that may hold a handle through a list of hash and record number pairs. Entries
 * may be added in any order, but the search is a bisection, so sort must run after the last add.
 * Different handles can share a hash, so a caller still has to compare the handles themselves.
 */
#include "zeph/member/handle_index.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <new>

namespace zeph {

std::uint64_t HandleIndex::hash_of(std::string_view handle) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (const char c : handle) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return hash;
}

bool HandleIndex::reserve(std::size_t records) {
  try {
    entries_.reserve(records);
    return true;
  } catch (const std::exception&) {  // std::bad_alloc, or more than a vector may hold
    return false;
  }
}

bool HandleIndex::add(std::int32_t n, std::string_view handle) {
  if (handle.empty()) return true;
  try {
    entries_.push_back({hash_of(handle), n});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void HandleIndex::sort() {
  std::sort(entries_.begin(), entries_.end());
}

void HandleIndex::clear() {
  entries_.clear();
  entries_.shrink_to_fit();
}

std::span<const HandleIndex::Entry> HandleIndex::candidates(std::string_view handle) const {
  if (handle.empty()) return {};
  const std::uint64_t hash = hash_of(handle);
  // INT32_MIN is the lowest record number, so the bound lands on the first entry of this hash.
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), Entry{hash, INT32_MIN});
  auto last = first;
  while (last != entries_.end() && last->hash == hash) ++last;
  return {first, last};
}

}  // namespace zeph
