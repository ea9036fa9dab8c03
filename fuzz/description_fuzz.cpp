// An archive's description as the restore panel and the restore read it:
// read_backup_info, then the manifest members a restore looks at.
#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "archive/inspect.h"
#include "core/json.h"
#include "fuzz_input_file.h"
#include "restore/entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = vedo::archive::read_backup_info(vedo::fuzz::write_input(data, size));
  if (!info) return 0;
  if (info->engine != "v1" && info->engine != "v2") __builtin_trap();
  const std::string shown = vedo::write_json(vedo::archive::to_json(*info));
  if (!vedo::parse_json_strict(shown)) __builtin_trap();
  for (const auto pointer : {vedo::archive::kPointerHasPlugins, vedo::archive::kPointerHasEnv,
                             vedo::archive::kPointerDefaultTemplate}) {
    const vedo::Json* value = vedo::json_at(info->data, pointer);
    if (value != nullptr && value->is_string())
      (void)vedo::restore::plain_file_name(value->get<std::string>());
  }
  return 0;
}
