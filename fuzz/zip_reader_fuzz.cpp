// Opens the input as an archive and reads every entry to its end, both as a
// stream and as a bounded whole-entry read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input_file.h"
#include "platform/file.h"
#include "zip/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = vedo::platform::File::open_read(vedo::fuzz::write_input(data, size));
  if (!file) return 0;
  auto reader = vedo::zip::Reader::open(std::move(*file));
  if (!reader) return 0;
  std::vector<std::byte> buf(4096);
  const std::size_t count = reader->entries().size();
  for (std::size_t i = 0; i < count && i < 64; ++i) {
    if (reader->find(reader->entries()[i].name) == std::nullopt) __builtin_trap();
    if (auto stream = reader->open_entry(i)) {
      // Enough to pass any small entry's end; a bomb is cut off here.
      for (std::size_t total = 0; total < (std::size_t{4} << 20);) {
        auto n = (*stream)->read(buf);
        if (!n || *n == 0) break;
        if (*n > buf.size()) __builtin_trap();
        total += *n;
      }
    }
    if (auto whole = reader->read_entry(i, 1 << 20)) {
      if (whole->size() != reader->entries()[i].uncompressed_size) __builtin_trap();
    }
  }
  return 0;
}
