// The SketchUp versions this computer has, in the version lists of the backup and the
// restore panel. A choice lands in the panel's hidden input, which tells its panel by
// a change event.
import { $ } from "./dom.js";
import { invoke } from "./bridge.js";

// Each panel's list: the selector's text, the list, the hidden input, the start button.
const TARGETS = {
  backup: { text: "su-version-text", list: "su-version-dropdown", value: "backup-su-version", start: "start-backup-btn" },
  restore: { text: "restore-su-text", list: "restore-su-dropdown", value: "restore-su-version", start: "start-restore-btn" },
};

// The versions the host found, as text.
let installed = [];

/// The installed versions, as the host last named them.
export function installedVersions() {
  return installed;
}

function addVersionEntry(list, version, target) {
  const entry = document.createElement("div");
  entry.className = "dropdown-item";
  entry.setAttribute("role", "option");
  entry.setAttribute("aria-selected", "false");
  entry.tabIndex = -1;
  const label = document.createElement("span");
  label.className = "dropdown-item-text";
  label.textContent = "SketchUp " + version;
  entry.append(label);
  entry.dataset.version = version;
  entry.addEventListener("click", () => selectSuVersion(version, target));
  list.append(entry);
}

export async function fillVersionLists() {
  let versions;
  try {
    versions = await invoke("detect_su_versions");
  } catch (error) {
    console.error("检测版本失败:", error);
    for (const target of Object.values(TARGETS)) $(target.text).textContent = "读取失败";
    return;
  }
  for (const target of Object.values(TARGETS)) $(target.list).replaceChildren();
  const none = !Array.isArray(versions) || versions.length === 0;
  // SketchUp makes its user folders at its first start: installed but never
  // started is as good as not installed, and both panels say what to do.
  $("backup-no-version").classList.toggle("hidden", !none);
  $("restore-no-version").classList.toggle("hidden", !none);
  if (none) {
    for (const target of Object.values(TARGETS)) $(target.text).textContent = "未找到已安装的 SketchUp";
    for (const target of Object.values(TARGETS)) $(target.start).disabled = true;
    $("val-plugins").textContent = "无数据";
    $("val-size").textContent = "0 MB";
    return;
  }
  installed = versions.map(String);
  for (const version of versions) {
    for (const name of Object.keys(TARGETS)) addVersionEntry($(TARGETS[name].list), String(version), name);
  }
  for (const target of Object.values(TARGETS)) $(target.start).disabled = true;
}

/// Chooses `version` in the list of `target` ("backup" or "restore").
export function selectSuVersion(version, target) {
  const { text, list, value, start } = TARGETS[target];
  for (const entry of $(list).querySelectorAll(".dropdown-item")) {
    entry.setAttribute("aria-selected", String(entry.dataset.version === version));
  }
  $(text).textContent = "SketchUp " + version;
  const hidden = $(value);
  hidden.value = version;
  $(list).classList.add("hidden");
  $(start).disabled = false;
  hidden.dispatchEvent(new Event("change"));
}
