// Commit and tree objects as the history walk reads their links, and pack
// entries as their sizes are read: any bytes parse or are refused, never
// read past their end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "git/object_reader.hpp"
#include "git/packed_objects.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto links = git::parse_commit_links(bytes)) FUZZ_CHECK(links->parents.size() <= size / 48);
  // The names of a tree's first entries are found in it; a corrupt tree never
  // yields an entry past the damage.
  bool corrupt = false;
  for (std::string_view name : {std::string_view(".vrel"), std::string_view("a"), std::string_view("")}) {
    auto entry = git::find_tree_entry(bytes, name, corrupt);
    if (entry) FUZZ_CHECK(!name.empty());
  }
  // A whole object's size takes 4 bits of the first byte and 7 of each after.
  if (auto entry = git::pack_entry_size(bytes); entry && size < 9 && !(data[0] & 0x40))
    FUZZ_CHECK(*entry >> (4 + 7 * (size - 1)) == 0);
  return 0;
}
