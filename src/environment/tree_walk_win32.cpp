#include <windows.h>

#include <string>
#include <vector>

#include "environment/tree_walk.h"

namespace vedo::env {
namespace fs = std::filesystem;
namespace {

// "\\?\" lifts the 260-character limit from folder listings (a Plugins tree
// nests deep quickly); it takes an absolute path with backslashes only and no
// "." or ".." parts, which the system no longer resolves behind that prefix.
std::wstring extended(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  std::wstring s = absolute.lexically_normal().native();
  for (auto& c : s) {
    if (c == L'/') c = L'\\';
  }
  while (s.size() > 3 && s.back() == L'\\') s.pop_back();
  if (s.starts_with(L"\\\\?\\")) return s;
  if (s.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + s.substr(2);
  return L"\\\\?\\" + s;
}

// Symbolic links and junctions are never followed below the root; other
// reparse points (cloud placeholders, deduplicated files) are ordinary entries.
bool is_link(const WIN32_FIND_DATAW& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

// The listing itself carries each entry's type and size, so a file costs no
// query of its own.
void walk_regular_files(const fs::path& root, const std::function<bool(NativeName)>& skip,
                        const std::function<void(std::uint64_t)>& on_file) {
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  if (ec) return;
  if (fs::is_regular_file(root_status)) {
    const auto size = fs::file_size(root, ec);
    on_file(ec ? 0 : size);
    return;
  }
  if (!fs::is_directory(root_status)) return;

  std::vector<std::wstring> pending{extended(root)};
  while (!pending.empty()) {
    const std::wstring folder = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW d;
    // A folder that can't be listed is passed over with everything below it.
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &d,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring_view name(d.cFileName);
      if (name == L"." || name == L"..") continue;
      if (skip(NativeName(name.data(), name.size()))) continue;
      if (is_link(d)) continue;
      if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pending.push_back(folder + L"\\" + std::wstring(name));
      } else {
        on_file((static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
      }
    } while (FindNextFileW(find, &d));
    FindClose(find);
  }
}

}  // namespace vedo::env
