// Build step: compresses the page files with Brotli into a C++ source that
// defines the embedded asset table.
//   vedo_embed_assets PAGE_DIR MANIFEST OUTPUT.cpp
// MANIFEST lists the keys to embed, one a line ("/index.html"), each read from
// PAGE_DIR + key; the table keeps their order.
// The output is rewritten only when its text changes, so an unchanged page
// doesn't relink the window.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The manifest's keys; a line that is not a key ("/" and a name) fails the step.
bool read_manifest(const std::string& path, std::vector<std::string>& keys) {
  std::string text;
  if (!read_file(path, text)) {
    std::fprintf(stderr, "vedo_embed_assets: cannot read %s\n", path.c_str());
    return false;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.size() < 2 || line[0] != '/') {
      std::fprintf(stderr, "vedo_embed_assets: %s: not a page key: %s\n", path.c_str(), line.c_str());
      return false;
    }
    keys.push_back(line);
  }
  if (keys.empty()) {
    std::fprintf(stderr, "vedo_embed_assets: %s lists no page file\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PAGE_DIR MANIFEST OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  const std::string page_dir = argv[1];
  const std::string output = argv[3];
  std::vector<std::string> keys;
  if (!read_manifest(argv[2], keys)) return 1;
  std::ostringstream src;
  src << "// Generated from the page folder by vedo_embed_assets. Do not edit.\n"
      << "#include \"host/assets.h\"\n\nnamespace vedo::host::generated {\nnamespace {\n";
  std::vector<std::pair<std::string, std::size_t>> table;
  for (const std::string& key : keys) {
    std::string bytes;
    if (!read_file(page_dir + key, bytes)) {
      std::fprintf(stderr, "vedo_embed_assets: cannot read %s%s\n", page_dir.c_str(), key.c_str());
      return 1;
    }
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &packed_size, packed.data())) {
      std::fprintf(stderr, "vedo_embed_assets: cannot compress %s\n", key.c_str());
      return 1;
    }
    src << "const std::uint8_t kData" << table.size() << "[] = {";
    for (std::size_t b = 0; b < packed_size; ++b) {
      src << (b % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(packed[b]) << ",";
    }
    src << "\n};\n";
    table.emplace_back(key, bytes.size());
  }
  src << "}  // namespace\n\nextern const EmbeddedAsset kAssets[] = {\n";
  for (std::size_t n = 0; n < table.size(); ++n) {
    src << "    {" << c_string(table[n].first) << ", kData" << n << ", " << table[n].second
        << "},\n";
  }
  src << "};\nextern const std::size_t kAssetCount = " << table.size()
      << ";\n\n}  // namespace vedo::host::generated\n";

  std::string previous;
  if (read_file(output, previous) && previous == src.str()) return 0;
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << src.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "vedo_embed_assets: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
