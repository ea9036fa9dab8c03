#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/process.h"
#include "platform/tree_walk.h"

namespace vedo::platform {
namespace fs = std::filesystem;
namespace {

std::string error_text(DWORD code) {
  return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

// The runtime library's std::filesystem sees a junction as a plain folder;
// only the listing's reparse tag tells them apart. Other reparse points (cloud
// placeholders, deduplicated files) are ordinary entries.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

EntryKind kind_of(const WIN32_FIND_DATAW& d) {
  if (is_link(d.dwFileAttributes, d.dwReserved0)) return EntryKind::link;
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::folder;
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
  return EntryKind::file;
}

struct Listed {
  std::wstring name;
  DWORD attributes;
  EntryKind kind;
  std::uint64_t size;
};

// One folder's entries, read whole before any is visited, so that only one
// search handle is open however deep the tree goes.
std::vector<Listed> list(const std::wstring& folder) {
  std::vector<Listed> out;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &d,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring_view name(d.cFileName);
    if (name == L"." || name == L"..") continue;
    const EntryKind kind = kind_of(d);
    const std::uint64_t size =
        kind == EntryKind::file
            ? (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow
            : 0;
    out.push_back({std::wstring(name), d.dwFileAttributes, kind, size});
  } while (FindNextFileW(find, &d));
  FindClose(find);
  return out;
}

struct Frame {
  std::wstring full;  // extended-length form
  fs::path relative;
  std::vector<Listed> entries;
  std::size_t next = 0;
};

// Walks like walk_tree and also hands over each entry's extended-length path
// and attributes, which deletion needs.
template <class Visit>
void walk_long(const fs::path& root, Visit&& visit) {
  std::vector<Frame> stack;
  std::wstring top = long_path(root).native();
  auto entries = list(top);
  stack.push_back({std::move(top), fs::path(), std::move(entries)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Listed& e = frame.entries[frame.next++];
    std::wstring full = frame.full + L"\\" + e.name;
    const TreeEntry entry{frame.relative, NativeName(e.name), e.kind, e.size};
    if (!visit(entry, full, e.attributes) || e.kind != EntryKind::folder) continue;
    fs::path relative = frame.relative / e.name;
    auto inner = list(full);
    // `frame` may move with the push.
    stack.push_back({std::move(full), std::move(relative), std::move(inner)});
  }
}

}  // namespace

fs::path long_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.native().starts_with(L"\\\\?\\") ? path : fs::absolute(path, ec);
  if (ec) absolute = path;
  std::wstring s = absolute.native();
  if (s.starts_with(L"\\\\?\\")) return s;
  // Behind the prefix the system resolves no "." or ".." and no "/".
  s = absolute.lexically_normal().native();
  for (auto& c : s) {
    if (c == L'/') c = L'\\';
  }
  while (s.size() > 3 && s.back() == L'\\') s.pop_back();
  if (s.starts_with(L"\\\\")) return fs::path(L"\\\\?\\UNC\\" + s.substr(2));
  return fs::path(L"\\\\?\\" + s);
}

void walk_tree(const fs::path& root, const TreeVisitor& visit) {
  walk_long(root, [&](const TreeEntry& e, const std::wstring&, DWORD) { return visit(e); });
}

bool leads_to_file(const fs::path& path) {
  HANDLE h = CreateFileW(long_path(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Status create_folders(const fs::path& folder) {
  const std::wstring full = long_path(folder).native();
  // Past the prefix and the volume ("\\?\C:\" or "\\?\UNC\server\share\").
  std::size_t start = 4;
  if (full.compare(4, 4, L"UNC\\") == 0) {
    start = full.find(L'\\', full.find(L'\\', 8) + 1);
    if (start == std::wstring::npos) start = full.size();
  } else {
    start = full.find(L'\\', 4);
    if (start == std::wstring::npos) start = full.size();
  }
  DWORD last_error = ERROR_SUCCESS;
  for (std::size_t pos = full.find(L'\\', start + 1);; pos = full.find(L'\\', pos + 1)) {
    const std::wstring part = full.substr(0, pos);
    if (part.size() > start && !CreateDirectoryW(part.c_str(), nullptr)) {
      last_error = GetLastError();
    }
    if (pos == std::wstring::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return fail(error_text(last_error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : last_error));
}

Status remove_tree(const fs::path& root, std::stop_token stop) {
  const std::wstring top = long_path(root).native();
  const DWORD top_attributes = GetFileAttributesW(top.c_str());
  if (top_attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return fail(error_text(err));
  }
  // Read-only entries refuse deletion; a half-deleted isolation folder would
  // later be put back in place of the user's folder.
  auto writable = [](const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  };
  auto remove_one = [&stop](const std::wstring& path, DWORD attributes) -> BOOL {
    if (stop.stop_requested()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    if (!fault::check(fault::Op::remove)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A link to a folder (or a junction) is removed as a folder, which
    // deletes the link and leaves its target alone.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str())
                                                        : DeleteFileW(path.c_str());
  };
  writable(top, top_attributes);
  DWORD first_error = ERROR_SUCCESS;
  if ((top_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (top_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    struct Found {
      std::wstring path;
      DWORD attributes;
    };
    std::vector<Found> found;
    walk_long(root, [&](const TreeEntry&, const std::wstring& full, DWORD attributes) {
      writable(full, attributes);
      found.push_back({full, attributes});
      return true;
    });
    // Files and links first, shared by two threads (most of a large tree's
    // deletion is the system's per-file work); then the folders: every folder
    // is listed before its contents, so backwards each one is empty by the
    // time its turn comes.
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    auto note = [&](DWORD err) {
      const std::lock_guard lock(error_mutex);
      if (first_error == ERROR_SUCCESS) first_error = err;
    };
    auto delete_files = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < found.size();) {
        const Found& f = found[i];
        if ((f.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!remove_one(f.path, f.attributes)) note(GetLastError());
      }
    };
    {
      std::jthread helper(delete_files);
      delete_files();
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if ((it->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
      if (!remove_one(it->path, it->attributes)) note(GetLastError());
    }
  }
  if (!remove_one(top, top_attributes) && first_error == ERROR_SUCCESS) {
    first_error = GetLastError();
  }
  if (first_error != ERROR_SUCCESS) return fail(error_text(first_error));
  return {};
}

}  // namespace vedo::platform
