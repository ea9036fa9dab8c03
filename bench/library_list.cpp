// Lists a backup library folder once with the listing's cache file, as the
// restore panel does, and prints how many archives it found in each state.
//   vedo_library_list FOLDER CACHE_FILE
#include <cstdio>
#include <map>

#include "archive/library.h"
#include "core/text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vedo_library_list FOLDER CACHE_FILE\n");
    return 2;
  }
  const auto listed = vedo::archive::list_library_cached(vedo::utf8_to_path(argv[1]), {},
                                                         vedo::utf8_to_path(argv[2]));
  if (!listed) {
    std::fprintf(stderr, "%s\n", listed.error().c_str());
    return 1;
  }
  std::map<std::string_view, int> states;
  for (const auto& entry : *listed) ++states[vedo::archive::to_string(entry.state)];
  std::printf("%zu archives", listed->size());
  for (const auto& [state, count] : states) std::printf(", %s %d", std::string(state).c_str(), count);
  std::printf("\n");
  return 0;
}
