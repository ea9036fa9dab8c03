// The backup library: its archives in the restore panel, newest first and grouped by
// computer, and its settings (folder, automatic backups) in the settings dialog.
import { $, setPathText } from "./dom.js";
import { host, invoke, showFileInFolder } from "./bridge.js";
import { formatBytes, isEmpty, readableTime } from "./format.js";
import { installedVersions } from "./versions.js";
import { whenShown } from "./shell.js";
import { state } from "./state.js";

// Archives the user opened from outside the library, newest first, kept by the page:
// the library lists them too.
const RECENT_KEY = "vyr-recent-archives";
const RECENT_MAX = 10;

function recentArchives() {
  try {
    const stored = JSON.parse(localStorage.getItem(RECENT_KEY) || "[]");
    return Array.isArray(stored) ? stored.filter((p) => typeof p === "string" && p).slice(0, RECENT_MAX) : [];
  } catch {
    return [];
  }
}

export function rememberRecentArchive(path) {
  const list = [path, ...recentArchives().filter((p) => p !== path)].slice(0, RECENT_MAX);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // No storage: the archive is simply not remembered.
  }
}

const library = { folder: "", archives: [], version: "", ticket: 0 };

// What a click on an archive of the list does (the restore panel opens it).
let chooseArchive = () => {};

/// Runs `open(path)` when the user picks the archive at `path` in the list.
export function onLibraryChoice(open) {
  chooseArchive = open;
}

const ARCHIVE_STATES = {
  unreadable: "无法读取",
  incomplete: "未完成（可能仍在同步）",
  damaged: "已损坏",
  online_only: "仅在云端",
};

export async function refreshLibrary() {
  const ticket = ++library.ticket;
  const box = $("library-list");
  if (!library.archives.length) box.replaceChildren(libraryNote("读取中..."));
  let answer;
  try {
    answer = await invoke("list_library", { recent: recentArchives() });
  } catch (error) {
    if (ticket !== library.ticket) return;
    console.error("读取备份库失败:", error);
    library.archives = [];
    box.replaceChildren(libraryNote("无法读取备份库: " + String(error), true));
    return;
  }
  if (ticket !== library.ticket) return;
  library.folder = answer && typeof answer.folder === "string" ? answer.folder : "";
  library.archives = answer && Array.isArray(answer.archives) ? answer.archives : [];
  renderLibrary();
}

function libraryNote(text, isError = false) {
  const note = document.createElement("div");
  note.className = "lib-empty" + (isError ? " error" : "");
  note.textContent = text;
  return note;
}

function archiveVersion(entry) {
  return isEmpty(entry.su_version) ? "" : String(entry.su_version);
}

/// The version filter: all, or one version the library holds (newest version first).
function renderLibraryFilter() {
  const versions = [...new Set(library.archives.map(archiveVersion).filter(Boolean))]
    .sort((a, b) => b.localeCompare(a, undefined, { numeric: true }));
  if (library.version && !versions.includes(library.version)) library.version = "";
  const bar = $("library-filter");
  bar.classList.toggle("hidden", versions.length < 2);
  bar.replaceChildren(...["", ...versions].map((version) => {
    const chip = document.createElement("button");
    chip.type = "button";
    chip.className = "lib-chip";
    chip.textContent = version ? "SketchUp " + version : "全部版本";
    chip.dataset.version = version;
    chip.setAttribute("aria-pressed", String(version === library.version));
    chip.addEventListener("click", () => {
      library.version = version;
      renderLibrary();
      $("library-filter").querySelector(`[data-version="${CSS.escape(version)}"]`)?.focus();
    });
    return chip;
  }));
}

function libraryRow(entry) {
  const row = document.createElement("button");
  row.type = "button";
  row.className = "lib-row";
  row.dataset.path = entry.path;
  row.title = String(entry.path);
  const restorable = entry.restorable === true;
  row.disabled = !restorable;
  row.setAttribute("aria-pressed", String(entry.path === state.archivePath));
  const data = entry.info && entry.info.data && typeof entry.info.data === "object" ? entry.info.data : {};
  const main = document.createElement("span");
  main.className = "lib-main";
  const head = document.createElement("span");
  head.className = "lib-head";
  const version = archiveVersion(entry);
  const title = document.createElement("span");
  title.className = "lib-title";
  title.textContent = (version ? "SketchUp " + version : "未知版本") + " · " +
    readableTime(isEmpty(data.created_at) ? entry.modified : data.created_at);
  head.append(title);
  const tag = (text, tone) => {
    const t = document.createElement("span");
    t.className = "lib-tag " + tone;
    t.textContent = text;
    head.append(t);
  };
  if (entry.automatic) tag("自动备份", "auto");
  if (entry.recent) tag("最近打开", "recent");
  if (ARCHIVE_STATES[entry.state]) tag(ARCHIVE_STATES[entry.state], restorable ? "note" : "bad");
  const sub = document.createElement("span");
  sub.className = "lib-sub";
  sub.textContent = !restorable && !isEmpty(entry.error) ? String(entry.error)
    : !isEmpty(data.description) && !entry.automatic ? String(data.description) : String(entry.file_name ?? "");
  main.append(head, sub);
  const size = document.createElement("span");
  size.className = "lib-size";
  size.textContent = formatBytes(entry.size);
  row.append(main, size);
  if (restorable) row.addEventListener("click", () => chooseArchive(entry.path));
  return row;
}

/// Newest first, grouped by the computer that made each archive (the group of the
/// newest archive first); archives whose name says no computer come last together.
function renderLibrary() {
  renderLibraryFilter();
  const box = $("library-list");
  const shown = library.archives.filter((entry) => !library.version || archiveVersion(entry) === library.version);
  setPathText($("library-folder"), library.folder);
  $("library-folder").title = library.folder;
  $("library-open-folder").classList.toggle("hidden", !library.folder);
  if (shown.length === 0) {
    box.replaceChildren(libraryNote(library.archives.length
      ? "没有这个版本的档案" : "备份库中还没有档案。创建备份时默认保存在这里，也可以点击下方的“浏览”打开其他位置的档案。"));
    return;
  }
  const groups = new Map();
  for (const entry of shown) {
    const key = isEmpty(entry.computer) ? "" : String(entry.computer);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(entry);
  }
  const named = [...groups.keys()].filter(Boolean);
  const order = groups.has("") ? [...named, ""] : named;
  box.replaceChildren(...order.map((key) => {
    const group = document.createElement("div");
    group.className = "lib-group";
    group.setAttribute("role", "group");
    const head = document.createElement("div");
    head.className = "lib-group-head";
    head.textContent = key ? "💻 " + key : "其他档案";
    group.setAttribute("aria-label", head.textContent);
    group.append(head, ...groups.get(key).map(libraryRow));
    return group;
  }));
}

/// The chosen archive stands out in the list.
export function markLibraryChoice() {
  for (const row of $("library-list").querySelectorAll(".lib-row")) {
    row.setAttribute("aria-pressed", String(row.dataset.path === state.archivePath));
  }
}

export function setupLibrary() {
  $("library-refresh").addEventListener("click", refreshLibrary);
  $("library-open-folder").addEventListener("click", () => {
    if (library.folder) showFileInFolder(library.folder);
  });
  whenShown("panel-restore", refreshLibrary);
}

// ---------------------------------------------------------------- library settings

let librarySettings = null;

function showLibraryNote(text, isError) {
  const note = $("library-note");
  note.textContent = text;
  note.classList.toggle("hidden", !text);
  note.classList.toggle("error", Boolean(isError));
}

/// The settings as the host answered them, into the dialog's controls.
function showLibrarySettings(settings) {
  librarySettings = settings;
  const folder = String(settings.libraryFolder ?? "");
  if (folder) setPathText($("library-folder-text"), folder);
  else $("library-folder-text").textContent = "未设置";
  $("library-folder-text").title = folder;
  $("auto-backup-toggle").checked = settings.autoBackup === true;
  $("auto-backup-options").classList.toggle("hidden", settings.autoBackup !== true);
  for (const input of document.querySelectorAll("input[name=auto-interval]")) {
    input.checked = input.value === (settings.autoBackupInterval === "weekly" ? "weekly" : "daily");
  }
  const chosen = Array.isArray(settings.autoBackupVersions) ? settings.autoBackupVersions.map(String) : [];
  // None named: every installed version, as the scheduled backup takes it.
  const versions = [...new Set([...installedVersions(), ...chosen])];
  $("auto-versions").replaceChildren(...versions.map((version) => {
    const row = document.createElement("label");
    row.className = "switch-row";
    const input = document.createElement("input");
    input.type = "checkbox";
    input.dataset.version = version;
    input.checked = chosen.length === 0 || chosen.includes(version);
    input.addEventListener("change", onAutoVersionChange);
    const track = document.createElement("span");
    track.className = "switch";
    const text = document.createElement("span");
    text.className = "switch-text";
    text.textContent = "SketchUp " + version;
    row.append(input, track, text);
    return row;
  }));
  if (versions.length === 0) {
    $("auto-versions").replaceChildren(Object.assign(document.createElement("span"),
      { className: "setting-unit", textContent: "未找到已安装的 SketchUp" }));
  }
  $("keep-auto-input").value = String(settings.keepAutoBackups ?? 10);
  const note = settings.schedulerNote;
  showLibraryNote(isEmpty(note) ? "" : String(note), false);
}

async function loadLibrarySettings() {
  try {
    showLibrarySettings(await invoke("get_library_settings", {}));
  } catch (error) {
    console.error("读取备份库设置失败:", error);
    $("library-folder-text").textContent = "读取失败";
    showLibraryNote("无法读取备份库设置: " + String(error), true);
  }
}

/// Saves the settings with `change` applied; on a refusal the dialog shows the saved
/// settings again and says why.
async function saveLibrarySettings(change) {
  if (!librarySettings) return;
  const wanted = {
    libraryFolder: librarySettings.libraryFolder,
    keepAutoBackups: librarySettings.keepAutoBackups,
    autoBackup: librarySettings.autoBackup,
    autoBackupInterval: librarySettings.autoBackupInterval,
    autoBackupVersions: librarySettings.autoBackupVersions,
    ...change,
  };
  try {
    const saved = await invoke("set_library_settings", wanted);
    const folderChanged = saved.libraryFolder !== librarySettings.libraryFolder;
    showLibrarySettings(saved);
    if (folderChanged) {
      library.archives = [];
      refreshLibrary();
    }
  } catch (error) {
    console.error("保存备份库设置失败:", error);
    showLibrarySettings(librarySettings);
    showLibraryNote("设置未保存: " + String(error), true);
  }
}

function onAutoVersionChange() {
  const boxes = [...$("auto-versions").querySelectorAll("input[type=checkbox]")];
  const chosen = boxes.filter((b) => b.checked).map((b) => b.dataset.version);
  if (chosen.length === 0) {
    // At least one version: the last one stays on.
    showLibrarySettings(librarySettings);
    showLibraryNote("至少选择一个要自动备份的版本。", true);
    return;
  }
  // Every version shown chosen: every installed version, also those installed later.
  const installed = installedVersions();
  const all = installed.every((v) => chosen.includes(v)) && chosen.every((v) => installed.includes(v));
  saveLibrarySettings({ autoBackupVersions: all ? [] : chosen });
}

async function chooseLibraryFolder() {
  let folder;
  try {
    folder = await host.dialog.open({ title: "选择备份库文件夹", folder: true, defaultPath: librarySettings?.libraryFolder ?? "" });
  } catch (error) {
    console.error("打开文件夹对话框失败:", error);
    return;
  }
  if (!folder) return;
  await saveLibrarySettings({ libraryFolder: String(folder) });
}

export function setupLibrarySettings() {
  $("library-folder-btn").addEventListener("click", chooseLibraryFolder);
  $("auto-backup-toggle").addEventListener("change", (event) => saveLibrarySettings({ autoBackup: event.target.checked }));
  for (const input of document.querySelectorAll("input[name=auto-interval]")) {
    input.addEventListener("change", () => saveLibrarySettings({ autoBackupInterval: input.value }));
  }
  $("keep-auto-input").addEventListener("change", (event) => {
    const value = Number(event.target.value);
    if (!Number.isInteger(value) || value < 1 || value > 1000) {
      showLibrarySettings(librarySettings);
      showLibraryNote("保留份数须是 1 到 1000 之间的整数。", true);
      return;
    }
    saveLibrarySettings({ keepAutoBackups: value });
  });
  $("menu-settings").addEventListener("click", loadLibrarySettings);
}
