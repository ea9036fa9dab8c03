// The extension catalogue of a Plugins folder or of an archive, for timing it
// as a whole process (start, read, answer) the way a command would run it:
//   vedo_extension_catalogue PLUGINS_FOLDER|ARCHIVE [--json]
// Prints the counts (or the item list as JSON); exit code 1 when the archive
// can't be read.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/text.h"
#include "environment/extensions.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vedo_extension_catalogue PLUGINS_FOLDER|ARCHIVE [--json]\n");
    return 2;
  }
  const std::filesystem::path path = vedo::utf8_to_path(argv[1]);
  const bool json = argc > 2 && std::string_view(argv[2]) == "--json";
  std::error_code ec;
  vedo::env::ExtensionCatalogue items;
  if (std::filesystem::is_directory(path, ec)) {
    items = vedo::env::catalogue_folder(path);
  } else {
    auto read = vedo::env::catalogue_archive(path);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().c_str());
      return 1;
    }
    items = std::move(*read);
  }
  if (json) {
    std::printf("%s\n", vedo::write_json(vedo::env::to_json(items)).c_str());
    return 0;
  }
  std::uint64_t kinds[3] = {0, 0, 0}, builtin = 0, native = 0, files = 0, bytes = 0;
  for (const auto& item : items) {
    ++kinds[static_cast<int>(item.kind)];
    builtin += item.builtin;
    native += item.native;
    files += item.files;
    bytes += item.bytes;
  }
  std::printf("%zu items: %llu extensions, %llu scripts, %llu other (%llu built-in, %llu native); "
              "%llu files, %llu bytes\n",
              items.size(), static_cast<unsigned long long>(kinds[0]),
              static_cast<unsigned long long>(kinds[1]), static_cast<unsigned long long>(kinds[2]),
              static_cast<unsigned long long>(builtin), static_cast<unsigned long long>(native),
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
  return 0;
}
