// The parts of file handling that sit on top of File alone.
#include "platform/file.h"

#include <string>

namespace vedo::platform {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  auto expected = file->size();
  if (!expected) return fail(expected.error());
  // The size is a hint only: the file may grow or shrink while it is read.
  std::string bytes(static_cast<std::size_t>(*expected) + 1, '\0');
  std::size_t offset = 0;
  for (;;) {
    if (offset == bytes.size()) bytes.resize(bytes.size() * 2);
    auto n = file->read_at(offset, std::as_writable_bytes(std::span(bytes).subspan(offset)));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    offset += *n;
  }
  bytes.resize(offset);
  return bytes;
}

}  // namespace vedo::platform
