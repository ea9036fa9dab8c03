// The parts of file handling that sit on top of File alone.
#include "platform/file.h"

#include <random>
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

Status replace_file_contents(const std::filesystem::path& target,
                             std::span<const std::byte> bytes) {
  std::random_device rd;
  std::filesystem::path temp = target;
  temp += ".vyrtmp-" + std::to_string(rd());
  auto drop_temp = [&] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  };
  {
    auto out = File::create(temp);
    if (!out) return fail(out.error());
    if (auto w = out->write_at(0, bytes); !w) {
      out->close();
      drop_temp();
      return w;
    }
    if (auto c = out->close(); !c) {
      drop_temp();
      return c;
    }
  }
  // The rename replaces the target in one step; readers see the old or the
  // new content, never a mix.
  if (auto moved = rename_over(temp, target); !moved) {
    drop_temp();
    return moved;
  }
  return {};
}

}  // namespace vedo::platform
