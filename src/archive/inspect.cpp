/*
 * Turns an archive file into its parsed self-description plus the engine name implied by whichever
 * description entry was found, passing through opening, choosing, size-limited reading, UTF-8
 * checking and parsing, and returning at the first failure.
 */
#include "archive/inspect.h"

#include <memory>
#include <optional>

#include "archive/format.h"
#include "archive/messages.h"
#include "core/text.h"
#include "platform/file.h"
#include "zip/reader.h"

namespace vedo::archive {
namespace {

struct Description {
  std::string_view engine;
  std::size_t index;
};

// An entry that exists but can't be opened counts as missing.
std::optional<Description> find_description(const zip::Reader& reader) {
  const std::pair<std::string_view, std::string_view> candidates[] = {
      {kManifestEntry, kEngineCurrent}, {kLegacyMetadataEntry, kEngineLegacy}};
  // The order is the preference: with both entries openable, the manifest wins and the engine is
  // "v2".
  for (const auto& [name, engine] : candidates) {
    const auto index = reader.find(name);
    if (!index) continue;
    if (reader.open_entry(*index)) return Description{engine, *index};
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const BackupInfo& info) {
  Json out = Json::object();
  out["engine"] = info.engine;
  out["data"] = info.data;
  return out;
}

Result<BackupInfo> read_backup_info(const std::filesystem::path& file) {
  auto opened = platform::File::open_read(file);
  if (!opened) return fail(failure_text(kCannotOpenFile, opened.error()));
  auto reader = zip::Reader::open(std::move(*opened));
  if (!reader) return fail(failure_text(kNotZip, reader.error()));

  // The choice is final: a manifest that then fails to read or parse ends the call, even beside a
  // good "metadata.json".
  const auto entry = find_description(*reader);
  if (!entry) return fail(std::string(kNoDescription));
  auto text = reader->read_entry(entry->index, kDescriptionLimit);
  if (!text) return fail(std::move(text.error()));
  // Checked before parsing so that bad bytes get their own message, not a JSON error.
  if (!is_valid_utf8(*text)) return fail(std::string(kDescriptionNotUtf8));
  auto data = parse_json_strict(*text);
  if (!data) return fail(failure_text(kBadJson, data.error()));
  return BackupInfo{std::string(entry->engine), std::move(*data)};
}

}  // namespace vedo::archive
