// An index of the handles in an ID.DAT that costs 16 bytes a record: a hash
// of each handle and its record number, never the handle itself. Handles
// whose hashes agree may still differ, so whoever finds a candidate reads
// the record again and compares its handle byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zeph {

class HandleIndex {
 public:
  struct Entry {
    std::uint64_t hash;
    std::int32_t record;
    auto operator<=>(const Entry&) const = default;
  };

  [[nodiscard]] static std::uint64_t hash_of(std::string_view handle);

  // Room for `records` entries at once, so that growing costs no second
  // copy; false when memory runs out.
  [[nodiscard]] bool reserve(std::size_t records);
  // Adds record n with `handle`; an empty handle is left out, as no two
  // members share the want of one. False, the index unchanged, when memory
  // runs out.
  [[nodiscard]] bool add(std::int32_t n, std::string_view handle);
  // Orders the entries for the look-ups below; after the last add.
  void sort();
  void clear();
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  // The records, in their order, whose handle hashes as `handle` does.
  [[nodiscard]] std::span<const Entry> candidates(std::string_view handle) const;
  // Calls visit(records) for each run of two or more entries whose hashes
  // agree, in record order within a run; stops at the first visit that
  // returns false and returns false then.
  template <class Visit>
  bool for_each_shared_hash(Visit&& visit) const {
    const std::span<const Entry> all(entries_);
    for (std::size_t i = 0; i < all.size();) {
      std::size_t end = i + 1;
      while (end < all.size() && all[end].hash == all[i].hash) ++end;
      if (end - i > 1 && !visit(all.subspan(i, end - i))) return false;
      i = end;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

static_assert(sizeof(HandleIndex::Entry) == 16, "an entry costs 16 bytes a record");

}  // namespace zeph
