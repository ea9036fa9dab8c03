// Small SketchUp profiles and archives for the page tests.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { VERSION } from "./harness.mjs";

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

/// Entry names, methods and the parsed description entry of an archive, read with python3.
export async function readZip(file) {
  const script = [
    "import json, sys, zipfile",
    "with zipfile.ZipFile(sys.argv[1]) as z:",
    "    infos = z.infolist()",
    "    names = [i.filename for i in infos]",
    "    manifest = json.loads(z.read('manifest.json')) if 'manifest.json' in names else None",
    "    print(json.dumps({'names': names, 'methods': sorted({i.compress_type for i in infos}), 'manifest': manifest}))",
  ].join("\n");
  const { stdout } = await promisify(execFile)("python3", ["-c", script, file]);
  return JSON.parse(stdout);
}

/// The local calendar date of a date-time text in the tests' time zone, as YYYY-MM-DD.
export function localDateOf(text, timeZone) {
  // Put together from the parts: a locale's own date pattern differs between ICU
  // versions (en-CA gives 12/15/2026 with Debian 12's system ICU).
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-US", { timeZone, year: "numeric", month: "2-digit", day: "2-digit" })
      .formatToParts(new Date(text))
      .map((p) => [p.type, p.value]),
  );
  return `${parts.year}-${parts.month}-${parts.day}`;
}

/// The local date and time to the minute of a date-time text in the tests' time zone,
/// as the page shows it: "2026-12-16 19:02".
export function localMinuteOf(text, timeZone) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-US", {
      timeZone, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
    })
      .formatToParts(new Date(text))
      .map((p) => [p.type, p.value]),
  );
  return `${parts.year}-${parts.month}-${parts.day} ${parts.hour}:${parts.minute}`;
}

/// Today as YYMMDD in the tests' time zone (the page's default file names).
export function todayStamp(timeZone) {
  return localDateOf(new Date().toISOString(), timeZone).slice(2).replaceAll("-", "");
}

export const HOSTILE = "<img src=x onerror=alert(1)>";

/// A current archive of version 2024 made by the backup command itself.
export async function makeV2(world, file, desc = HOSTILE) {
  const stats = await world.vyr("calculate_env_size",
    { suVersion: "2024", backupPlugins: true, backupShortcuts: true, backupEnv: true });
  await world.vyr("create_backup", {
    suVersion: "2024", backupPlugins: true, backupShortcuts: true, backupEnv: true, desc,
    outputPath: file, creatorVersion: VERSION, useCompression: false,
    pluginsCount: stats.plugins_count, shortcutsCount: stats.shortcuts_count, envCount: stats.env_count,
  });
  return (await readZip(file)).manifest;
}


/// The files of one extension as SketchUp's extension authors write them: a root
/// loader that registers it (name, and version and creator when given) and its folder,
/// with a compiled library when `native`. `body` lines make its size.
export function extensionFiles({ id, name, version, creator, native = false, body = 1 }) {
  const lines = ["require 'sketchup.rb'", `ext = SketchupExtension.new("${name}", "${id}/main")`];
  if (version) lines.push(`ext.version = "${version}"`);
  if (creator) lines.push(`ext.creator = '${creator}'`);
  lines.push("Sketchup.register_extension(ext, true)");
  const files = {
    [`Plugins/${id}.rb`]: lines.join("\n") + "\n",
    [`Plugins/${id}/main.rb`]: "puts 1\n".repeat(body),
  };
  if (native) files[`Plugins/${id}/${id}.so`] = "\x7fELF native";
  return files;
}

/// The files of several extensions together.
export function extensionsFiles(specs) {
  return Object.assign({}, ...specs.map(extensionFiles));
}
