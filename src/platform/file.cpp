// The parts of file handling that sit on top of File and std::filesystem alone.
#include "platform/file.h"

#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fault.h"
#include "platform/process.h"

namespace vedo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".vyrtmp-";

std::string error_of(const std::error_code& ec) { return system_error_text(ec); }

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Status remove_one(const fs::path& path) {
  if (auto injected = fault::check(fault::Op::remove); !injected) return injected;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove(path, ec);
  if (ec) return fail(error_of(ec));
  return {};
}

}  // namespace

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

fs::path temporary_sibling(const fs::path& target) {
  std::random_device rd;
  fs::path temp = target;
  temp += std::string(kTemporaryMark) + std::to_string(rd());
  return temp;
}

void remove_stale_temporaries(const fs::path& target) {
  // Names are compared in the native form, so a name that is not Unicode
  // still finds its own temporaries.
  const fs::path::string_type stem = target.filename().native() + fs::path(kTemporaryMark).native();
  std::error_code ec;
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().native().starts_with(stem)) stale.push_back(it->path());
  }
  for (const auto& path : stale) (void)remove_one(path);
}

Status replace_file_contents(const fs::path& target, std::span<const std::byte> bytes) {
  remove_stale_temporaries(target);
  const fs::path temp = temporary_sibling(target);
  auto drop_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  {
    auto out = File::create(temp);
    if (!out) return fail(out.error());
    auto written = out->write_at(0, bytes);
    // Flushed before the rename: otherwise a power cut could make the rename
    // durable before the bytes and leave an empty or torn file in its place.
    if (written) written = out->flush();
    if (!written) {
      out->close();
      drop_temp();
      return written;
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

Status rename_path(const fs::path& from, const fs::path& to) {
  if (auto injected = fault::check(fault::Op::rename); !injected) return injected;
  // A POSIX rename would silently replace an empty folder at `to`.
  if (present(to)) return fail(error_of(std::make_error_code(std::errc::file_exists)));
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(error_of(ec));
  flush_folder(to.has_parent_path() ? to.parent_path() : fs::path("."));
  return {};
}

Status make_directories(const fs::path& path) {
  if (auto injected = fault::check(fault::Op::create); !injected) return injected;
  if (auto made = create_folders(path); !made) return made;
  std::error_code ec;
  if (!fs::is_directory(long_path(path), ec)) {
    return fail(error_of(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

}  // namespace vedo::platform
