/*
 * Builds the manifest text of a backup: to_json lays the caller's values and two fixed constants
 * into a JSON object, and serialize_manifest turns that object into text.
 */
#include "archive/manifest.h"

#include "archive/format.h"

namespace vedo::archive {
namespace {

std::string key(std::string_view k) { return std::string(k); }

}  // namespace

Json to_json(const BackupManifest& manifest) {
  const ManifestPayload& p = manifest.payload;
  Json payload = Json::object();
  // An absent template leaves the member out instead of writing null, so the payload then has six
  // members, not seven. The counts and flags are written even when zero or false.
  if (p.default_template) payload[key(kKeyDefaultTemplate)] = *p.default_template;
  payload[key(kKeyEnvCount)] = p.env_count;
  payload[key(kKeyHasEnv)] = p.has_env;
  payload[key(kKeyHasPlugins)] = p.has_plugins;
  payload[key(kKeyHasShortcuts)] = p.has_shortcuts;
  payload[key(kKeyPluginsCount)] = p.plugins_count;
  payload[key(kKeyShortcutsCount)] = p.shortcuts_count;

  Json out = Json::object();
  out[key(kKeyCreatedAt)] = manifest.created_at;
  out[key(kKeyCreator)] = std::string(kCreatorName);
  out[key(kKeyCreatorVersion)] = manifest.creator_version;
  out[key(kKeyDescription)] = manifest.description;
  out[key(kKeyPayload)] = std::move(payload);
  out[key(kKeySuVersion)] = manifest.su_version;
  out[key(kKeyVersion)] = std::string(kManifestFormatVersion);
  return out;
}

std::string serialize_manifest(const BackupManifest& manifest) {
  return write_json(to_json(manifest));
}

}  // namespace vedo::archive
