// Small SketchUp profiles and archives for the page tests.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

/// Version 2024: two user extensions (one with a folder), one built-in, 12 shortcuts,
/// one style and one template. Version 2023: an empty one.
export async function installTwoVersions(world) {
  await world.installVersion("2024", {
    shared: { "Windows Only": { Settings: { Num_Shortcuts: 12 } } },
    priv: { "Windows Only": { Settings: { Default_Template: "Temp.skp" } } },
    files: {
      "Plugins/tidewell_tools.rb": "# loader\n",
      "Plugins/tidewell_tools/main.rb": "puts 1\n".repeat(200),
      "Plugins/measure.rbe": "x".repeat(1000),
      "Plugins/readme.txt": "not a loader",
      "Plugins/su_pcp.rb": "# built-in\n",
      "Styles/Mine.style": "style",
      "Templates/Temp.skp": "template",
    },
  });
  await world.installVersion("2023");
}

/// Writes a ZIP file with the given entries (name -> text) through python3's zipfile.
export async function writeZip(file, entries) {
  const script = [
    "import json, sys, zipfile",
    "entries = json.loads(sys.argv[2])",
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:",
    "    for name, text in entries.items():",
    "        z.writestr(name, text)",
  ].join("\n");
  await promisify(execFile)("python3", ["-c", script, file, JSON.stringify(entries)]);
}

/// A legacy archive as the former extension wrote it.
export function legacyEntries(metadata) {
  return {
    "metadata.json": JSON.stringify(metadata),
    "Plugins/old_tool.rb": "# old\n",
  };
}
