// The page script: title bar, panels, settings, backup and restore flows.
// Everything machine-side goes through window.vedoHost; host values enter the
// document as text only.

const host = window.vedoHost;
const MAKER_SITE_URL = "__VEDO_MAKER_SITE_URL__";

let APP_VERSION = "1.0.0";
const currentEnvStats = { plugins: 0, shortcuts: 0, env: 0 };
let currentArchivePath = null;
// The version given on the command line in quick-restore mode.
let quickVersion = "";

const $ = (id) => document.getElementById(id);
const root = document.documentElement;

// ---------------------------------------------------------------- frame

function switchPanel(panelId) {
  for (const panel of document.querySelectorAll(".panel")) panel.classList.remove("active");
  $(panelId).classList.add("active");
  if (panelId === "panel-backup") resetBackupButton();
  if (panelId === "panel-restore") {
    // Back in the restore panel after a restore: the line says again what a restore would do.
    if (resetRestoreButton()) refreshRestorePlan();
    refreshLibrary();
  }
}

/// Whether the user can see and reach `element`: in the page, drawn, inside nothing
/// hidden and not disabled.
function reachable(element) {
  return Boolean(element && element.isConnected && typeof element.focus === "function" &&
    element.getClientRects().length > 0 && !element.closest(".hidden") && !element.disabled);
}

/// Focus after a dialog, list or menu closed: back to the element that opened it, or
/// to the menu button when that element is hidden (a menu entry) or gone, so that the
/// next Tab never starts from the page's body.
function returnFocus(opener) {
  (reachable(opener) ? opener : $("menu-btn")).focus({ preventScroll: true });
}

// The element that opened each open dialog, so that closing it hands focus back.
const modalOpener = new Map();

/// Opens a dialog and moves focus into it; `opener` is where focus goes back to
/// (by default the focused element).
function openModal(id, opener = document.activeElement) {
  const modal = $(id);
  const wasHidden = modal.classList.contains("hidden");
  modal.classList.remove("hidden");
  if (!wasHidden) return;
  modalOpener.set(id, opener);
  const first = modal.querySelector("button, [tabindex='0'], input");
  if (first) first.focus({ preventScroll: true });
}

function closeModal(id) {
  const modal = $(id);
  if (modal.classList.contains("hidden")) return;
  modal.classList.add("hidden");
  const opener = modalOpener.get(id);
  modalOpener.delete(id);
  // Focus elsewhere (another dialog opened on top meanwhile) stays where it is.
  const focused = document.activeElement;
  if (!focused || focused === document.body || modal.contains(focused)) returnFocus(opener);
}

/// The dialog on top, or null.
function openModalId() {
  const open = [...document.querySelectorAll(".modal:not(.hidden)")];
  return open.length ? open[open.length - 1].id : null;
}

function setupSmartDropdown(displayId, listId) {
  const display = $(displayId);
  const list = $(listId);
  const items = () => [...list.querySelectorAll(".dropdown-item")];
  const setOpen = (open) => {
    if (open) {
      const spaceBelow = window.innerHeight - display.getBoundingClientRect().bottom;
      list.classList.toggle("drop-up", spaceBelow < 160);
    }
    list.classList.toggle("hidden", !open);
    display.setAttribute("aria-expanded", String(open));
    // An entry that had focus is hidden now: focus goes back to the selector.
    if (!open && list.contains(document.activeElement)) returnFocus(display);
  };
  display.addEventListener("click", (event) => {
    // Keeps this click from closing the list it is about to open (and any other open list).
    event.stopPropagation();
    setOpen(list.classList.contains("hidden"));
  });
  // A chosen entry closes the list (after the entry's own handler has run).
  list.addEventListener("click", (event) => {
    if (event.target.closest(".dropdown-item")) setOpen(false);
  });
  document.addEventListener("click", () => setOpen(false));

  // The keyboard: Enter, Space or the arrows open the list on the entry last
  // chosen; the arrows move, Enter or Space choose, Escape and Tab close.
  display.addEventListener("keydown", (event) => {
    if (!["Enter", " ", "ArrowDown", "ArrowUp"].includes(event.key)) return;
    event.preventDefault();
    const entries = items();
    if (entries.length === 0) return;
    setOpen(true);
    const chosen = entries.find((e) => e.getAttribute("aria-selected") === "true");
    (chosen || (event.key === "ArrowUp" ? entries[entries.length - 1] : entries[0])).focus();
  });
  list.addEventListener("keydown", (event) => {
    const entries = items();
    const at = entries.indexOf(document.activeElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      const next = at < 0 ? 0 : (at + step + entries.length) % entries.length;
      entries[next].focus();
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      entries[event.key === "Home" ? 0 : entries.length - 1].focus();
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      if (at >= 0) entries[at].click();
      display.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      display.focus();
    } else if (event.key === "Tab") {
      setOpen(false);
    }
  });
}

/// Enter and Space act on an element that is not a native button.
function activateOnKeys(element, action) {
  element.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    action(event);
  });
}

/// Switches: Space toggles (the native checkbox), Enter too; the arrows move
/// between the switches of one group. Listened for on the document, so that
/// switches drawn later (the settings' versions) behave alike.
function setupSwitchKeys() {
  document.addEventListener("keydown", (event) => {
    const input = event.target;
    if (!(input instanceof HTMLInputElement) || input.type !== "checkbox" || !input.closest(".switch-row")) return;
    if (event.key === "Enter") {
      event.preventDefault();
      if (!input.disabled) input.click();
      return;
    }
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step) return;
    const group = input.closest(".switch-group");
    if (!group) return;
    event.preventDefault();
    const inputs = [...group.querySelectorAll("input[type=checkbox]")].filter((i) => !i.disabled);
    const at = inputs.indexOf(input);
    if (inputs.length) inputs[(at + step + inputs.length) % inputs.length].focus();
  });
}

/// Escape closes the dialog on top; without one, any open list or menu.
function setupEscape() {
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    const modal = openModalId();
    if (modal) {
      event.preventDefault();
      closeModal(modal);
      return;
    }
    const open = [...document.querySelectorAll(".dropdown:not(.hidden), #title-menu:not(.hidden)")];
    for (const element of open) element.classList.add("hidden");
    // Focus on an entry of a closed list or menu goes back to what opened it.
    const focused = document.activeElement;
    for (const element of open) {
      if (!element.contains(focused)) continue;
      const opener = document.querySelector(`[aria-controls="${element.id}"]`);
      returnFocus(opener);
    }
    for (const display of document.querySelectorAll(".select-display")) display.setAttribute("aria-expanded", "false");
    $("menu-btn").setAttribute("aria-expanded", "false");
  });
}

async function showFileInFolder(path) {
  try {
    await host.invoke("show_in_folder", { path });
  } catch (error) {
    console.error("无法打开文件夹: ", error);
  }
}

function setupTitleBar() {
  const menu = $("title-menu");
  $("menu-btn").addEventListener("click", (event) => {
    event.stopPropagation();
    menu.classList.toggle("hidden");
    $("menu-btn").setAttribute("aria-expanded", String(!menu.classList.contains("hidden")));
    // Opened from the keyboard, the first entry takes focus.
    if (event.detail === 0 && !menu.classList.contains("hidden")) $("menu-settings").focus();
  });
  document.addEventListener("click", () => {
    menu.classList.add("hidden");
    $("menu-btn").setAttribute("aria-expanded", "false");
    if (menu.contains(document.activeElement)) returnFocus($("menu-btn"));
  });
  $("menu-settings").addEventListener("click", () => openModal("settings-modal"));
  $("menu-about").addEventListener("click", () => openModal("about-modal"));
  for (const entry of [$("menu-settings"), $("menu-about")]) {
    activateOnKeys(entry, () => entry.click());
  }
  $("minimize-btn").addEventListener("click", () => {
    host.window.minimize().catch((error) => console.error("最小化失败:", error));
  });
  $("close-btn").addEventListener("click", () => {
    host.window.close().catch((error) => console.error("关闭窗口失败:", error));
  });
  for (const button of document.querySelectorAll("[data-panel]")) {
    button.addEventListener("click", () => switchPanel(button.dataset.panel));
  }
  for (const button of document.querySelectorAll("[data-close-modal]")) {
    button.addEventListener("click", () => closeModal(button.dataset.closeModal));
  }
}

// ---------------------------------------------------------------- settings

// The solid --app-bg of each theme (styles.css): the window paints it before the page
// has drawn, from the next start on.
const THEME_BACKGROUND = { light: "#eef1f5", dark: "#111111" };

function tellWindowBackground(theme) {
  if (!host || !host.window || typeof host.window.setBackground !== "function") return;
  host.window.setBackground(THEME_BACKGROUND[theme] || THEME_BACKGROUND.dark).catch((error) => {
    console.error("设置窗口底色失败:", error);
  });
}

function applyThemeText(theme) {
  $("theme-toggle-btn").textContent = theme === "dark" ? "切换至亮色 ☀️" : "切换至暗色 🌙";
}

/// Whether the window shows a system backdrop through the page's translucent parts; a
/// host that doesn't say is taken to.
function hasBackdrop() {
  return !(host && host.window && host.window.backdrop === false);
}

/// Glass only where the window has a backdrop behind it: elsewhere the translucent
/// tokens would sit on black, so the solid ones stand in and the setting says why.
function applyStyle(look) {
  const glass = look === "glass" && hasBackdrop();
  if (glass) root.setAttribute("data-style", "glass");
  else root.removeAttribute("data-style");
  $("glass-note").classList.toggle("hidden", look !== "glass" || hasBackdrop());
}

function loadSettings() {
  let theme = localStorage.getItem("vyr-theme");
  if (!theme) {
    theme = "light";
    localStorage.setItem("vyr-theme", theme);
  }
  root.setAttribute("data-theme", theme);
  applyThemeText(theme);
  tellWindowBackground(theme);

  let look = localStorage.getItem("vyr-style");
  if (!look) {
    look = "solid";
    localStorage.setItem("vyr-style", look);
  }
  $("glass-toggle").checked = look === "glass";
  applyStyle(look);

  let compression = localStorage.getItem("vyr-compression");
  if (compression === null) {
    compression = "false";
    localStorage.setItem("vyr-compression", compression);
  }
  $("compression-toggle").checked = compression === "true";
}

function setupSettings() {
  $("theme-toggle-btn").addEventListener("click", () => {
    const next = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
    root.setAttribute("data-theme", next);
    applyThemeText(next);
    localStorage.setItem("vyr-theme", next);
    tellWindowBackground(next);
  });
  $("glass-toggle").addEventListener("change", (event) => {
    const look = event.target.checked ? "glass" : "solid";
    localStorage.setItem("vyr-style", look);
    applyStyle(look);
  });
  $("compression-toggle").addEventListener("change", (event) => {
    localStorage.setItem("vyr-compression", event.target.checked ? "true" : "false");
  });
}

// ---------------------------------------------------------------- shared helpers

function twoDigits(n) {
  return String(n).padStart(2, "0");
}

/// YYMMDD of today, local time.
function dateStamp() {
  const now = new Date();
  return String(now.getFullYear()).slice(-2) + twoDigits(now.getMonth() + 1) + twoDigits(now.getDate());
}

// A stored date and time: "2025-03-14T09:26:53.1234567+08:00", with or without
// seconds and fraction, a space for the "T", the offset as "+08:00", "+0800", "+08",
// "Z" or absent. The same forms vyr reads.
const STORED_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(?:(Z)|([+-])(\d{2})(?::?(\d{2}))?)?$/;

/// A stored time as the user reads it: this computer's local time to the minute,
/// "2026-12-16 19:02". A time without an offset is local already and shown as
/// written; text of any other form is shown as it is, so nothing the archive says
/// is hidden; no text at all is "-".
function readableTime(text) {
  if (isEmpty(text)) return "-";
  const stored = String(text);
  const m = STORED_TIME.exec(stored);
  if (!m) return stored;
  const [, year, month, day, hour, minute] = m;
  // An impossible date or time (February 30th, 25:00) is not a time.
  const civil = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute),
    Number(m[6] ?? 0)));
  if (civil.getUTCFullYear() !== Number(year) || civil.getUTCMonth() !== Number(month) - 1 ||
      civil.getUTCDate() !== Number(day) || civil.getUTCHours() !== Number(hour) ||
      civil.getUTCMinutes() !== Number(minute) || Number(m[6] ?? 0) > 59) {
    return stored;
  }
  const written = `${year}-${month}-${day} ${hour}:${minute}`;
  if (!m[7] && !m[8]) return written;
  const offsetMinutes = m[7] ? 0 : (m[8] === "-" ? -1 : 1) * (Number(m[9]) * 60 + Number(m[10] ?? 0));
  const date = new Date(civil.getTime() - offsetMinutes * 60000);
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} ` +
    `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/// A disabled button that is working (not merely unavailable) keeps its full look.
function setBusy(button, busy) {
  button.classList.toggle("busy", busy);
}

function setProgress(button, percent) {
  button.style.setProperty("--progress", `${percent}%`);
}

/// Grows the button's fill by random steps up to `cap`; returns the stop function.
function startProgress(button, intervalMs, minStep, maxStep, cap) {
  let p = 0;
  const timer = setInterval(() => {
    if (p >= cap) return;
    p = Math.min(cap, p + minStep + Math.random() * (maxStep - minStep));
    setProgress(button, p);
  }, intervalMs);
  return () => clearInterval(timer);
}

// ---------------------------------------------------------------- real progress

// The detail line beneath each button that can show a backup's or a restore's progress.
const progressDetailOf = {
  "start-backup-btn": "backup-progress-detail",
  "start-restore-btn": "restore-progress-detail",
  "qr-start-btn": "qr-progress-detail",
};

/// The work whose progress events move a button's fill, while it runs.
let progressTarget = null;

function megabytes(bytes) {
  return (Number(bytes) / (1024 * 1024)).toFixed(1);
}

function progressText(d) {
  return `已处理 ${d.filesDone} / ${d.filesTotal} 个文件 · ${megabytes(d.bytesDone)} / ${megabytes(d.bytesTotal)} MB`;
}

function clearProgressDetail(button) {
  const detail = $(progressDetailOf[button.id]);
  if (detail) detail.textContent = "";
}

/// Lets the host's progress events for `task` drive `button`'s fill. The simulated
/// fill (`simulate` starts it and gives its stop function) runs only until the first
/// event. Gives the function that ends the tracking.
function trackProgress(task, button, simulate) {
  clearProgressDetail(button);
  const target = { task, button, real: false, stopSimulated: simulate() };
  progressTarget = target;
  return () => {
    target.stopSimulated();
    if (progressTarget === target) progressTarget = null;
  };
}

function onProgressEvent(d) {
  const target = progressTarget;
  if (!target || !d || d.task !== target.task) return;
  if (!target.real) {
    target.real = true;
    target.stopSimulated();
  }
  // Bytes measure long work best; a run of empty files still moves by count.
  const fraction = d.bytesTotal > 0 ? d.bytesDone / d.bytesTotal
    : d.filesTotal > 0 ? d.filesDone / d.filesTotal : 0;
  setProgress(target.button, Math.round(Math.min(1, Math.max(0, fraction)) * 1000) / 10);
  const detail = $(progressDetailOf[target.button.id]);
  if (detail) detail.textContent = progressText(d);
}

if (host && typeof host.on === "function") host.on("progress", onProgressEvent);

function isEmpty(value) {
  return value === undefined || value === null || value === "";
}

/// A box of the window's own: failures ("error") with the error icon, notices with the
/// information icon. Without such a box (an older host) the page's own alert stands in.
function notify(text, kind = "info") {
  if (host && host.dialog && typeof host.dialog.message === "function") {
    host.dialog.message(text, kind).catch(() => alert(text));
  } else {
    alert(text);
  }
}

const backupFilters = [{ name: "Tidewell Backup", extensions: ["vyr"] }];

// ---------------------------------------------------------------- archive descriptions

// The name this program's archives record as their creator (vyr shows the same).
const CREATOR_NAME = "Tidewell Sync";
const LEGACY_DESCRIPTION = "澄岚集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。";

/// A count the archive records, or null when it records none (an older or a
/// hand-made description).
function recordedCount(value) {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null;
}

/// One part of the archive: included or not, and its text; an included part
/// without a recorded count says only that it is there.
function archivePart(included, count, withCount) {
  if (!included) return { included: false, text: "未包含" };
  return { included: true, text: count === null ? "包含" : withCount(count) };
}

/// What read_backup_info's answer says, in the words both restore panels show:
/// creator, source version, local creation time, description and the three parts.
function describeArchive(info) {
  const data = info && info.data && typeof info.data === "object" ? info.data : {};
  if (info && info.engine === "v1") {
    return {
      engine: "v1",
      creator: isEmpty(data.manager_version) ? "澄岚集 未知版本" : "澄岚集 " + String(data.manager_version),
      version: "SketchUp " + (isEmpty(data.sketchup_version) ? "未知" : String(data.sketchup_version)),
      time: readableTime(data.created_at),
      description: LEGACY_DESCRIPTION,
      plugins: archivePart(true, null, null),
      shortcuts: archivePart(data.includes_shortcuts === true, null, null),
      env: archivePart(false),
    };
  }
  const payload = data.payload && typeof data.payload === "object" ? data.payload : {};
  const creator = isEmpty(data.creator) ? CREATOR_NAME : String(data.creator);
  const envCount = recordedCount(payload.env_count);
  return {
    engine: "v2",
    creator: isEmpty(data.creator_version) ? creator : `${creator} ${data.creator_version}`,
    version: "SketchUp " + (isEmpty(data.su_version) ? "未知" : String(data.su_version)),
    time: readableTime(data.created_at),
    description: isEmpty(data.description) ? "无备注说明" : String(data.description),
    plugins: archivePart(payload.has_plugins === true, recordedCount(payload.plugins_count),
      (n) => `${n} 个第三方插件`),
    shortcuts: archivePart(payload.has_shortcuts === true, recordedCount(payload.shortcuts_count),
      (n) => `${n} 个系统快捷键`),
    // The preferences always travel with this part; the count is of styles and templates.
    env: payload.has_env === true
      ? { included: true, text: envCount ? `系统设置 + ${envCount} 个模板/样式` : "系统设置" }
      : archivePart(false),
  };
}

// ---------------------------------------------------------------- version lists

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

async function fillVersionLists() {
  let versions;
  try {
    versions = await host.invoke("detect_su_versions");
  } catch (error) {
    console.error("检测版本失败:", error);
    $("su-version-text").textContent = "读取失败";
    $("restore-su-text").textContent = "读取失败";
    return;
  }
  const backupList = $("su-version-dropdown");
  const restoreList = $("restore-su-dropdown");
  backupList.replaceChildren();
  restoreList.replaceChildren();
  const none = !Array.isArray(versions) || versions.length === 0;
  // SketchUp makes its user folders at its first start: installed but never
  // started is as good as not installed, and both panels say what to do.
  $("backup-no-version").classList.toggle("hidden", !none);
  $("restore-no-version").classList.toggle("hidden", !none);
  if (none) {
    $("su-version-text").textContent = "未找到已安装的 SketchUp";
    $("restore-su-text").textContent = "未找到已安装的 SketchUp";
    $("start-backup-btn").disabled = true;
    $("start-restore-btn").disabled = true;
    $("val-plugins").textContent = "无数据";
    $("val-size").textContent = "0 MB";
    return;
  }
  installedVersions = versions.map(String);
  for (const version of versions) {
    addVersionEntry(backupList, String(version), "backup");
    addVersionEntry(restoreList, String(version), "restore");
  }
  $("start-backup-btn").disabled = true;
  $("start-restore-btn").disabled = true;
}

function markChosen(listId, version) {
  for (const entry of $(listId).querySelectorAll(".dropdown-item")) {
    entry.setAttribute("aria-selected", String(entry.dataset.version === version));
  }
}

function selectSuVersion(version, target) {
  markChosen(target === "backup" ? "su-version-dropdown" : "restore-su-dropdown", version);
  if (target === "backup") {
    $("su-version-text").textContent = "SketchUp " + version;
    const hidden = $("backup-su-version");
    hidden.value = version;
    $("su-version-dropdown").classList.add("hidden");
    $("start-backup-btn").disabled = false;
    hidden.dispatchEvent(new Event("change"));
  } else {
    $("restore-su-text").textContent = "SketchUp " + version;
    $("restore-su-version").value = version;
    $("restore-su-dropdown").classList.add("hidden");
    $("start-restore-btn").disabled = false;
    resetRestoreButton();
    refreshRestorePlan();
  }
}

// ---------------------------------------------------------------- backup panel

function showCell(id, valueId, text) {
  $(id).classList.remove("cell-hidden");
  $(valueId).textContent = text;
}

function hideCell(id) {
  $(id).classList.add("cell-hidden");
}

// The last inventory of the backup panel's version.
let lastBackupStats = null;

async function recalculateSize() {
  const version = $("backup-su-version").value;
  syncExtensionSource("backup");
  $("backup-ext-btn").classList.toggle("hidden", !version || !$("backup-plugins").checked);
  if (!version) return;
  const plugins = $("backup-plugins").checked;
  const shortcuts = $("backup-shortcuts").checked;
  const env = $("backup-env").checked;
  for (const id of ["val-plugins", "val-shortcuts", "val-env", "val-size"]) $(id).textContent = "计算中...";
  let stats;
  try {
    stats = await host.invoke("calculate_env_size", {
      suVersion: version,
      backupPlugins: plugins,
      backupShortcuts: shortcuts,
      backupEnv: env,
    });
  } catch (error) {
    console.error("计算环境大小失败:", error);
    for (const id of ["val-plugins", "val-shortcuts", "val-env", "val-size"]) $(id).textContent = "读取失败";
    return;
  }
  lastBackupStats = stats;
  currentEnvStats.plugins = stats.plugins_count || 0;
  currentEnvStats.shortcuts = stats.shortcuts_count || 0;
  currentEnvStats.env = stats.env_count || 0;
  if (plugins) showCell("item-plugins", "val-plugins", stats.plugins_count + " 个第三方插件");
  else hideCell("item-plugins");
  if (shortcuts) showCell("item-shortcuts", "val-shortcuts", stats.shortcuts_count + " 个系统快捷键");
  else hideCell("item-shortcuts");
  if (env) {
    showCell("item-env", "val-env", stats.env_count > 0 ? "系统设置 + " + stats.env_count + " 个模板/样式" : "系统设置");
  } else {
    hideCell("item-env");
  }
  if (!plugins && !shortcuts && !env) hideCell("item-size");
  else showCell("item-size", "val-size", "约 " + stats.total_mb + " MB");
  if (plugins) showBackupPluginsCount();
}

function resetBackupButton() {
  const button = $("start-backup-btn");
  if (!button.classList.contains("success")) return;
  button.textContent = "创建环境备份";
  button.classList.remove("success");
  setProgress(button, 0);
  clearProgressDetail(button);
  button.disabled = false;
  $("backup-result-msg").classList.remove("show");
}

function showBackupResult(parts, isError) {
  const line = $("backup-result-msg");
  line.replaceChildren(...parts);
  line.classList.toggle("error", isError);
  line.classList.add("show");
}

async function startBackup() {
  const button = $("start-backup-btn");
  const version = $("backup-su-version").value;
  const desc = $("backup-desc").value;
  const compressionSwitch = $("compression-toggle");
  const useCompression = compressionSwitch ? compressionSwitch.checked : false;
  const plugins = $("backup-plugins").checked;
  const shortcuts = $("backup-shortcuts").checked;
  const env = $("backup-env").checked;
  if (!plugins && !shortcuts && !env) {
    notify("请至少选择一项需要备份的内容！");
    return;
  }
  // In the library, named after the version, this computer and the minute; the
  // user may still save it anywhere.
  let defaultPath = `MyBackup_SU${version}_${dateStamp()}.vyr`;
  try {
    const proposed = await host.invoke("propose_backup_path", { suVersion: version });
    if (typeof proposed === "string" && proposed) defaultPath = proposed;
  } catch (error) {
    console.error("无法生成备份库中的文件名:", error);
  }
  let stopProgress = () => {};
  try {
    const outputPath = await host.dialog.save({ filters: backupFilters, defaultPath });
    if (!outputPath) return;
    button.textContent = "正在封装环境数据...";
    button.disabled = true;
    setBusy(button, true);
    button.classList.remove("success");
    setProgress(button, 0);
    $("backup-result-msg").classList.remove("show");
    stopProgress = trackProgress("backup", button, () => startProgress(button, 150, 5, 20, 85));
    await host.invoke("create_backup", {
      suVersion: version,
      backupPlugins: plugins,
      backupShortcuts: shortcuts,
      backupEnv: env,
      desc,
      outputPath,
      creatorVersion: APP_VERSION,
      useCompression,
      pluginsCount: currentEnvStats.plugins,
      shortcutsCount: currentEnvStats.shortcuts,
      envCount: currentEnvStats.env,
      ...(plugins ? extensionArgs("backup", false) : {}),
    });
    stopProgress();
    setBusy(button, false);
    setProgress(button, 100);
    button.classList.add("success");
    button.textContent = "✅ 备份创建成功";
    const link = document.createElement("span");
    link.className = "highlight";
    link.title = "点击在文件夹中显示";
    link.textContent = outputPath;
    link.dataset.path = outputPath;
    link.addEventListener("click", () => showFileInFolder(link.dataset.path));
    showBackupResult(["已保存至: ", link], false);
  } catch (error) {
    stopProgress();
    setBusy(button, false);
    console.error("备份失败:", error);
    button.textContent = "创建环境备份";
    setProgress(button, 0);
    clearProgressDetail(button);
    button.disabled = false;
    showBackupResult(["❌ 备份失败: " + String(error)], true);
  }
}

function setupBackupPanel() {
  setupSmartDropdown("su-version-display", "su-version-dropdown");
  const onChange = async () => {
    await recalculateSize();
    resetBackupButton();
  };
  for (const id of ["backup-su-version", "backup-plugins", "backup-shortcuts", "backup-env"]) {
    $(id).addEventListener("change", onChange);
  }
  $("start-backup-btn").addEventListener("click", startBackup);
}

// ---------------------------------------------------------------- restore panel

/// Shows a path as one isolated left-to-right run, so that the ellipsis cut at the
/// start of a long path never reorders its end.
function setPathText(element, path) {
  const run = document.createElement("bdi");
  run.textContent = path;
  element.replaceChildren(run);
}

function setCell(cellId, valueId, text, included) {
  $(valueId).textContent = text;
  if (cellId) $(cellId).style.opacity = included ? "1" : "0.4";
}

function setRestoreSwitch(id, on) {
  const input = $(id);
  input.checked = on;
  input.disabled = !on;
  input.closest(".switch-row").style.opacity = on ? "1" : "0.4";
}

function setQuickSwitch(id, on) {
  const input = $(id);
  input.checked = on;
  input.disabled = !on;
}

/// Takes the button and its result line back to idle after a restore that
/// succeeded; tells whether it did.
function resetRestoreButton() {
  const button = $("start-restore-btn");
  $("restore-result-msg").classList.remove("show", "error");
  if (!button.classList.contains("success")) return false;
  button.textContent = "开始恢复环境";
  button.classList.remove("success");
  setProgress(button, 0);
  clearProgressDetail(button);
  button.disabled = false;
  return true;
}

/// Puts an archive's description into the restore panel: the cells (greyed when
/// the archive lacks that part) and the switches (off and locked when it does).
// The description of the archive the restore panel shows, and of the quick panel's.
let archiveDescription = null;
let quickDescription = null;

/// The list and the mode are offered while the archive's own extensions are restored
/// (a legacy archive is restored whole by its compatibility restore).
function showRestoreExtensionChoice() {
  const offered = Boolean(archiveDescription && archiveDescription.engine === "v2" &&
    archiveDescription.plugins.included && $("restore-plugins").checked);
  $("restore-ext-btn").classList.toggle("hidden", !offered);
  $("restore-ext-card").classList.toggle("hidden", !offered);
}

function showRestoreDetails(desc) {
  $("info-os").textContent = desc.creator;
  $("info-version").textContent = desc.version;
  $("info-time").textContent = desc.time;
  $("info-desc").textContent = desc.description;
  for (const kind of ["plugins", "shortcuts", "env"]) {
    const part = desc[kind];
    setCell(`info-item-${kind}`, `info-${kind}-count`, part.text, part.included);
    setRestoreSwitch(`restore-${kind}`, part.included);
  }
}

async function chooseArchive() {
  let path;
  try {
    path = await host.dialog.open({ title: "选择环境备份存档", filters: backupFilters, multiple: false });
  } catch (error) {
    console.error("打开文件对话框失败:", error);
    return;
  }
  if (!path) return;
  await openArchive(path);
}

/// Shows the archive at `path` in the restore panel, chosen as if picked in the dialog;
/// one from outside the library is remembered for the library's list.
async function openArchive(path, { fromLibrary = false } = {}) {
  if (!fromLibrary) rememberRecentArchive(path);
  resetRestoreButton();
  const text = $("restore-file-text");
  setPathText(text, path);
  text.title = path;
  text.classList.add("chosen");
  currentArchivePath = path;
  archiveDescription = null;
  syncExtensionSource("restore");
  markLibraryChoice();

  $("backup-info-card").classList.remove("hidden");
  $("info-os").textContent = "读取中...";
  for (const id of ["info-version", "info-time", "info-plugins-count", "info-shortcuts-count", "info-env-count"]) {
    $(id).textContent = "-";
  }
  for (const id of ["info-item-plugins", "info-item-shortcuts", "info-item-env"]) $(id).style.opacity = "1";
  $("info-desc").textContent = "正在解析档案配置...";

  try {
    archiveDescription = describeArchive(await host.invoke("read_backup_info", { filePath: path }));
    showRestoreDetails(archiveDescription);
  } catch (error) {
    console.error("解析备份文件失败:", error);
    $("info-os").textContent = "❌ 解析失败";
    $("info-desc").textContent = String(error);
  }
  showRestoreExtensionChoice();
  refreshRestorePlan();
}

function setupRestorePanel() {
  setupSmartDropdown("restore-su-display", "restore-su-dropdown");
  $("restore-file-display").addEventListener("click", chooseArchive);
  for (const id of ["restore-plugins", "restore-shortcuts", "restore-env"]) {
    $(id).addEventListener("change", () => {
      showRestoreExtensionChoice();
      resetRestoreButton();
      refreshRestorePlan();
    });
  }
  activateOnKeys($("restore-file-display"), chooseArchive);
  $("start-restore-btn").addEventListener("click", () => executeAutoBackupAndRestore(false));
  $("qr-start-btn").addEventListener("click", () => executeAutoBackupAndRestore(true));
  $("su-continue-btn").addEventListener("click", () => checkAndProceedRestore());
  $("su-kill-btn").addEventListener("click", forceKillSu);
}

// ---------------------------------------------------------------- restore plan

const FOLDER_NAMES = { Plugins: "插件", Templates: "模板", Styles: "样式" };
// Answers of earlier choices that arrive late are dropped.
let planTicket = 0;
/// The last plan shown, with the request it answers: {request, plan}, or null.
let shownPlan = null;

/// What each folder and the preferences change by: "插件 1 个文件，新增 3 个，删除 1 个",
/// in the folders' order, the preferences last; `lead` ("将" before a restore, "已"
/// after it) opens the line.
function folderChanges(plan, lead) {
  const parts = [];
  for (const folder of plan.folders || []) {
    const name = FOLDER_NAMES[folder.name] || folder.name;
    const replaced = folder.replaced?.count ?? 0;
    const added = folder.added?.count ?? 0;
    const removed = folder.removed?.count ?? 0;
    const start = parts.length === 0 ? `${lead}替换 ` : "";
    parts.push(`${start}${name} ${replaced} 个文件，新增 ${added} 个，删除 ${removed} 个`);
  }
  const sections = (plan.preference_sections || []).length;
  if (sections > 0) parts.push(`${parts.length === 0 ? lead : ""}替换偏好设置 ${sections} 项`);
  return parts;
}

/// One line: what the restore would do to each folder and to the preferences;
/// then, apart, the warnings.
function planSummary(plan) {
  const parts = folderChanges(plan, "将");
  const warnings = (plan.warnings || []).map((w) => w.message).join("；");
  // A legacy archive is planned by its compatibility restore only: its warning says so.
  const summary = plan.engine === "v1" ? "" : parts.length ? parts.join("；") : "不会更改任何文件";
  return { summary, warning: warnings ? "⚠️ " + warnings : "" };
}

/// The restore request the restore panel's choices make.
function restoreRequest() {
  const plugins = $("restore-plugins").checked;
  return {
    filePath: currentArchivePath,
    suVersion: $("restore-su-version").value,
    restorePlugins: plugins,
    restoreShortcuts: $("restore-shortcuts").checked,
    restoreEnv: $("restore-env").checked,
    ...(plugins ? extensionArgs("restore", true) : {}),
  };
}

function sameRequest(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

async function refreshRestorePlan() {
  const line = $("restore-plan");
  const version = $("restore-su-version").value;
  const ticket = ++planTicket;
  shownPlan = null;
  if (!currentArchivePath || !version) {
    line.classList.add("hidden");
    line.textContent = "";
    return;
  }
  line.classList.remove("hidden", "warn", "done");
  line.textContent = "正在计算恢复计划...";
  line.title = "";
  shownPlan = null;
  const request = restoreRequest();
  try {
    const plan = await host.invoke("plan_restore", request);
    if (ticket !== planTicket) return;
    shownPlan = { request, plan: plan || {} };
    showExtensionComparisons();
    const { summary, warning } = planSummary(plan || {});
    const parts = [];
    for (const [text, className] of [[summary, "plan-summary"], [warning, "plan-warn"]]) {
      if (!text) continue;
      const span = document.createElement("span");
      span.className = className;
      span.textContent = text;
      parts.push(span);
    }
    // A folder no restore claims stands where the restore must work: the
    // user opens it to look at what it holds before anything else happens.
    for (const w of (plan || {}).warnings || []) {
      if (w.kind !== "leftover" || typeof w.path !== "string" || !w.path) continue;
      const open = document.createElement("button");
      open.type = "button";
      open.className = "plan-open";
      open.textContent = "打开残留文件夹";
      open.dataset.path = w.path;
      open.addEventListener("click", () => showFileInFolder(open.dataset.path));
      parts.push(open);
    }
    line.replaceChildren(...parts);
    line.title = [summary, warning].filter(Boolean).join("\n");
    line.classList.toggle("warn", warning !== "");
  } catch (error) {
    if (ticket !== planTicket) return;
    console.error("计算恢复计划失败:", error);
    line.textContent = "无法预览恢复内容: " + String(error);
    line.classList.add("warn");
  }
}

// ---------------------------------------------------------------- quick restore

/// The same description in the quick panel, which greys nothing: a part the archive
/// lacks says so and its switch is off and locked.
function showQuickDetails(desc) {
  $("qr-info-os").textContent = desc.creator;
  $("qr-info-time").textContent = desc.time;
  for (const kind of ["plugins", "shortcuts", "env"]) {
    $(`qr-info-${kind}-count`).textContent = desc[kind].text;
    setQuickSwitch(`qr-${kind}`, desc[kind].included);
  }
}

async function startQuickRestoreMode() {
  let args;
  try {
    args = await host.invoke("get_cli_args");
  } catch (error) {
    console.error("命令行解析跳过", error);
    return;
  }
  await actOnCommandLine(args);
}

/// "--restore FILE VERSION": the quick restore of that archive; "--open FILE" (a
/// double-clicked .vyr): the restore panel with that archive chosen. The window's own
/// command line at start, or a later start's that the window was handed.
async function actOnCommandLine(args) {
  if (!Array.isArray(args)) return;
  const opened = args.indexOf("--open");
  if (args.indexOf("--restore") < 0 && opened >= 0 && args.length > opened + 1) {
    switchPanel("panel-restore");
    await openArchive(String(args[opened + 1]));
    return;
  }
  const at = args.indexOf("--restore");
  if (at < 0 || args.length < at + 3) return;
  const path = String(args[at + 1]);
  quickVersion = String(args[at + 2]);
  currentArchivePath = path;
  quickDescription = null;
  syncExtensionSource("quick");
  $("qr-ext-btn").classList.add("hidden");
  setPathText($("qr-file"), path);
  $("qr-file").title = path;
  $("qr-version").textContent = "SU " + quickVersion;
  try {
    // Shrunk around its centre: the window stays where the user expects it.
    await host.window.setSize(720, 580, { center: true });
  } catch (error) {
    console.error("调整窗口大小失败", error);
  }
  try {
    quickDescription = describeArchive(await host.invoke("read_backup_info", { filePath: path }));
    showQuickDetails(quickDescription);
    $("qr-ext-btn").classList.toggle("hidden", !(quickDescription.engine === "v2" && quickDescription.plugins.included));
  } catch (error) {
    console.error("解析备份文件失败:", error);
    $("qr-info-os").textContent = "❌ 解析失败";
    $("qr-info-os").title = String(error);
  }
  switchPanel("panel-quick-restore");
}

// ---------------------------------------------------------------- restore flow

function restoreInputs(quick) {
  if (quick) {
    return {
      button: $("qr-start-btn"),
      version: quickVersion,
      autoBackup: $("qr-auto-backup").checked,
      plugins: $("qr-plugins").checked,
      shortcuts: $("qr-shortcuts").checked,
      env: $("qr-env").checked,
    };
  }
  return {
    button: $("start-restore-btn"),
    version: $("restore-su-version").value,
    autoBackup: $("restore-auto-backup").checked,
    plugins: $("restore-plugins").checked,
    shortcuts: $("restore-shortcuts").checked,
    env: $("restore-env").checked,
  };
}

// The safety backup taken before the restore that is under way, or null.
let safetyBackupPath = null;

/// The parts a restore takes, as the switches name them.
function restoredPartNames(input) {
  return [[input.plugins, "插件"], [input.shortcuts, "快捷键"], [input.env, "偏好"]]
    .filter(([on]) => on).map(([, name]) => name);
}

/// The line under a restore button: its parts (text or elements), scrolled into
/// view, since the button may sit near the bottom of a long panel.
function showRestoreResult(quick, parts, isError) {
  const line = $(quick ? "qr-result-msg" : "restore-result-msg");
  line.replaceChildren(...parts);
  line.classList.toggle("error", isError);
  line.classList.add("show");
  line.scrollIntoView({ block: "nearest" });
}

/// A path with a button that shows it in the file manager.
function pathWithShowButton(path) {
  const text = document.createElement("bdi");
  text.className = "result-path";
  text.textContent = path;
  const show = document.createElement("button");
  show.type = "button";
  show.className = "result-link";
  show.textContent = "在文件夹中显示";
  show.dataset.path = path;
  show.addEventListener("click", () => showFileInFolder(show.dataset.path));
  return [text, show];
}

/// After a restore succeeded: the plan line says what was done (from the plan of the
/// same choices, when the page has it), the result line where to and where the
/// former environment was saved.
function showRestoreDone(quick, input, request) {
  const names = restoredPartNames(input).join("、");
  if (!quick) {
    const line = $("restore-plan");
    ++planTicket; // a plan still being made no longer applies
    const plan = shownPlan && sameRequest(shownPlan.request, request) ? shownPlan.plan : null;
    const changes = plan && plan.engine !== "v1" ? folderChanges(plan, "已") : [];
    const done = document.createElement("span");
    done.className = "plan-summary";
    done.textContent = "✅ " + (changes.length ? changes.join("；")
      : plan && plan.engine !== "v1" ? "没有需要更改的文件" : `已恢复 ${names}`);
    line.replaceChildren(done);
    line.title = done.textContent;
    line.classList.remove("hidden", "warn");
    line.classList.add("done");
  }
  const parts = [];
  const main = document.createElement("span");
  main.className = "result-line";
  main.textContent = `已恢复到 SketchUp ${input.version}：${names}。`;
  parts.push(main);
  if (safetyBackupPath) {
    const safety = document.createElement("span");
    safety.className = "result-line";
    safety.append("恢复前的环境已备份至 ", ...pathWithShowButton(safetyBackupPath));
    parts.push(safety);
  }
  showRestoreResult(quick, parts, false);
}

/// After a restore failed: one line on what it changed, from its answer (a restore
/// that changed nothing says so; one whose rollback could not finish says that).
function showRestoreFailed(quick, input, error) {
  const text = String(error);
  const names = restoredPartNames(input).join("、");
  let line;
  if (text.includes("回滚未能完成")) {
    line = `恢复失败，回滚未能完成：${names} 可能停在恢复中途，下次启动本工具或再次恢复此版本时会自动完成回滚。`;
  } else if (text.includes("未做任何更改")) {
    line = `恢复失败，未做任何更改：SketchUp ${input.version} 的${names}均保持原样。`;
  } else {
    line = "恢复失败: " + text;
  }
  showRestoreResult(quick, [line], true);
}

async function executeAutoBackupAndRestore(quick) {
  const input = restoreInputs(quick);
  safetyBackupPath = null;
  $(quick ? "qr-result-msg" : "restore-result-msg").classList.remove("show", "error");
  // The button is usable as soon as a target is chosen; without an archive there
  // is nothing to restore, so ask for one instead of calling anything.
  if (!currentArchivePath) {
    notify("请先选择要恢复的备份文件 (.vyr)。");
    if (!quick) $("restore-file-display").focus();
    return;
  }
  if (!input.plugins && !input.shortcuts && !input.env) {
    notify("请至少勾选一项要恢复的内容！");
    return;
  }
  if (input.autoBackup) {
    const defaultPath = `AutoBackup_BeforeRestore_SU${input.version}_${dateStamp()}.vyr`;
    let outputPath;
    try {
      outputPath = await host.dialog.save({ title: "选择原有环境的安全备份位置", filters: backupFilters, defaultPath });
    } catch (error) {
      console.error("打开保存对话框失败:", error);
      return;
    }
    if (!outputPath) return;
    const button = input.button;
    button.textContent = "正在备份当前环境...";
    button.disabled = true;
    setBusy(button, true);
    button.classList.remove("success");
    setProgress(button, 0);
    // The safety backup moves the restore button's fill; the restore then starts it over.
    const stopProgress = trackProgress("backup", button, () => startProgress(button, 150, 5, 20, 85));
    try {
      const stats = await host.invoke("calculate_env_size", {
        suVersion: input.version,
        backupPlugins: input.plugins,
        backupShortcuts: input.shortcuts,
        backupEnv: input.env,
      });
      await host.invoke("create_backup", {
        suVersion: input.version,
        backupPlugins: input.plugins,
        backupShortcuts: input.shortcuts,
        backupEnv: input.env,
        desc: "执行恢复操作前自动生成的安全备份",
        outputPath,
        creatorVersion: APP_VERSION,
        useCompression: false,
        pluginsCount: (stats && stats.plugins_count) || 0,
        shortcutsCount: (stats && stats.shortcuts_count) || 0,
        envCount: (stats && stats.env_count) || 0,
      });
    } catch (error) {
      stopProgress();
      setProgress(button, 0);
      clearProgressDetail(button);
      console.error("安全备份失败:", error);
      notify("环境备份失败，为保护您的数据，恢复流程已终止。\n\n错误: " + String(error), "error");
      showRestoreResult(quick, [`安全备份失败，恢复没有开始，未做任何更改: ${String(error)}`], true);
      button.textContent = "开始恢复环境";
      button.disabled = false;
      setBusy(button, false);
      return;
    }
    stopProgress();
    setProgress(button, 0);
    clearProgressDetail(button);
    safetyBackupPath = outputPath;
  }
  await checkAndProceedRestore();
}

async function checkAndProceedRestore() {
  const quick = $("panel-quick-restore").classList.contains("active");
  const input = restoreInputs(quick);
  const button = input.button;
  button.textContent = "正在检测系统环境...";
  let running;
  try {
    running = await host.invoke("check_su_running");
  } catch (error) {
    // Left as it is: the button keeps its checking text.
    console.error("检测 SketchUp 进程失败:", error);
    return;
  }
  if (running === true) {
    openModal("su-running-modal", button);
    setBusy(button, false);
    button.textContent = "开始恢复环境";
    // Usable again once the dialog is closed, also after a safety backup.
    button.disabled = false;
    return;
  }
  closeModal("su-running-modal");
  button.textContent = "正在安全解压并部署环境...";
  button.disabled = true;
  setBusy(button, true);
  button.classList.remove("success");
  setProgress(button, 0);
  const stopProgress = trackProgress("restore", button, () => startProgress(button, 200, 2, 10, 90));
  const request = {
    filePath: currentArchivePath,
    suVersion: input.version,
    restorePlugins: input.plugins,
    restoreShortcuts: input.shortcuts,
    restoreEnv: input.env,
    ...(input.plugins ? extensionArgs(quick ? "quick" : "restore", true) : {}),
  };
  try {
    await host.invoke("execute_restore", request);
    stopProgress();
    setBusy(button, false);
    button.classList.add("success");
    setProgress(button, 100);
    button.textContent = "✅ 恢复成功！启动 SketchUp 查看";
    showRestoreDone(quick, input, request);
  } catch (error) {
    stopProgress();
    setBusy(button, false);
    console.error("恢复失败:", error);
    notify("部署过程中发生错误，已自动触发安全回滚。\n\n详情: " + String(error), "error");
    showRestoreFailed(quick, input, error);
    button.textContent = "开始恢复环境";
    setProgress(button, 0);
    clearProgressDetail(button);
    button.disabled = false;
  }
}

async function forceKillSu() {
  try {
    await host.invoke("kill_su_process");
  } catch (error) {
    console.error("结束进程失败:", error);
    notify("强制结束进程失败，请打开任务管理器手动结束 SketchUp.exe", "error");
    return;
  }
  // Gives the system time to release the ended process's file locks.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await checkAndProceedRestore();
}

// ---------------------------------------------------------------- extensions

/// The extension list of each place that offers one: the backup panel (the chosen
/// version's Plugins folder), the restore panel and the quick panel (the archive's).
/// `chosen` holds the chosen ids, or is null while every item is chosen; the list is
/// read when first opened and again once its source changes.
const extensionLists = {
  backup: { source: null, items: null, chosen: null, keepOthers: false, ticket: 0 },
  restore: { source: null, items: null, chosen: null, keepOthers: false, ticket: 0 },
  quick: { source: null, items: null, chosen: null, keepOthers: false, ticket: 0 },
};
// The list the dialog shows, while it is open.
let extensionDialogKind = null;

const COMPARISONS = {
  new: { text: () => "新增", tone: "new" },
  same: { text: () => "版本相同", tone: "same" },
  newer: { text: (c) => `较新${c.target_version ? "（现为 " + c.target_version + "）" : ""}`, tone: "newer" },
  older: { text: (c) => `较旧${c.target_version ? "（现为 " + c.target_version + "）" : ""}`, tone: "older" },
  different: { text: (c) => `版本不同${c.target_version ? "（现为 " + c.target_version + "）" : ""}`, tone: "different" },
};
const EXTENSION_WARNINGS = new Set(["older_extension", "native_other_ruby"]);

function formatBytes(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${megabytes(n)} MB`;
}

/// What a list is read from now: {suVersion} or {filePath}, or null without a choice.
function extensionSource(kind) {
  if (kind === "backup") {
    const version = $("backup-su-version").value;
    return version ? { suVersion: version } : null;
  }
  return currentArchivePath ? { filePath: currentArchivePath } : null;
}

/// Forgets a list whose source changed: every item chosen again, the replace mode.
function syncExtensionSource(kind) {
  const list = extensionLists[kind];
  const source = extensionSource(kind);
  if (sameRequest(list.source, source)) return;
  Object.assign(list, { source, items: null, chosen: null, keepOthers: false, ticket: list.ticket + 1 });
  if (kind === "restore") showRestoreMode();
}

function selectableItems(list) {
  return (list.items || []).filter((item) => !item.builtin);
}

function isChosen(list, item) {
  return !item.builtin && (list.chosen === null || list.chosen.has(item.id));
}

/// The chosen ids in the list's order, or null when every selectable item is chosen
/// (the commands then take the whole folder, as without a list).
function chosenIds(kind) {
  const list = extensionLists[kind];
  syncExtensionSource(kind);
  if (list.chosen === null || !list.items) return null;
  const items = selectableItems(list);
  if (items.every((item) => list.chosen.has(item.id))) return null;
  return items.filter((item) => list.chosen.has(item.id)).map((item) => item.id);
}

/// The members a backup or restore request gains from a list: none while the
/// whole folder goes the ordinary way.
function extensionArgs(kind, withMode) {
  const args = {};
  const ids = chosenIds(kind);
  if (ids) args.extensions = ids;
  if (withMode && extensionLists[kind].keepOthers) args.keepOtherExtensions = true;
  return args;
}

/// "已选 3 / 5 个扩展" while a part is chosen, else null.
function chosenCountText(kind) {
  const ids = chosenIds(kind);
  if (!ids) return null;
  return `已选 ${ids.length} / ${selectableItems(extensionLists[kind]).length} 个扩展`;
}

async function loadExtensions(kind) {
  syncExtensionSource(kind);
  const list = extensionLists[kind];
  if (list.items || !list.source) return list.items;
  const ticket = list.ticket;
  const items = await host.invoke("list_extensions", list.source);
  if (ticket !== list.ticket) return null;
  list.items = Array.isArray(items) ? items : [];
  return list.items;
}

/// The per-item comparison and warnings of the restore panel's plan, when it answers
/// the current choices.
function restoreComparisons() {
  if (!shownPlan || !sameRequest(shownPlan.request, restoreRequest())) return null;
  return shownPlan.plan;
}

/// An item's marks: built in, with native code, and how it compares with the target.
function fillTags(tags, item, comparison) {
  const made = [];
  const tag = (text, tone) => {
    const t = document.createElement("span");
    t.className = "ext-tag " + tone;
    t.textContent = text;
    made.push(t);
  };
  if (item.builtin) tag("SketchUp 自带", "builtin");
  if (item.native) tag("含二进制", "native");
  if (comparison && COMPARISONS[comparison.comparison]) {
    const c = COMPARISONS[comparison.comparison];
    tag(c.text(comparison), c.tone);
  }
  tags.replaceChildren(...made);
}

/// A new plan in the open dialog: the marks and notes change, the rows (and focus) stay.
function showExtensionComparisons() {
  if (extensionDialogKind !== "restore" || $("ext-modal").classList.contains("hidden")) return;
  const list = extensionLists.restore;
  const plan = restoreComparisons();
  const byId = new Map(((plan && plan.extensions) || []).map((c) => [c.id, c]));
  const items = new Map((list.items || []).map((item) => [item.id, item]));
  for (const row of $("ext-list").querySelectorAll(".ext-row")) {
    const item = items.get(row.dataset.id);
    if (item) fillTags(row.querySelector(".ext-tags"), item, item.builtin ? null : byId.get(item.id));
  }
  renderExtensionNotes();
}

function extensionRow(list, item, comparison) {
  const row = document.createElement("label");
  row.className = "ext-row" + (item.builtin ? " builtin" : "");
  row.dataset.id = item.id;
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = isChosen(list, item);
  box.disabled = item.builtin === true;
  box.dataset.id = item.id;
  const mark = document.createElement("span");
  mark.className = "ext-check";
  const main = document.createElement("span");
  main.className = "ext-main";
  const name = document.createElement("span");
  name.className = "ext-name";
  name.textContent = String(item.name ?? item.id);
  const meta = document.createElement("span");
  meta.className = "ext-meta";
  meta.textContent = [
    isEmpty(item.version) ? null : "版本 " + item.version,
    isEmpty(item.creator) ? null : String(item.creator),
    `${item.files ?? 0} 个文件`,
  ].filter(Boolean).join(" · ");
  main.append(name, meta);
  if (!isEmpty(item.description)) row.title = String(item.description);
  const tags = document.createElement("span");
  tags.className = "ext-tags";
  fillTags(tags, item, comparison);
  const size = document.createElement("span");
  size.className = "ext-size";
  size.textContent = formatBytes(item.bytes);
  row.append(box, mark, main, tags, size);
  return row;
}

/// Draws the dialog's list from its state; the filter box shows once there are more
/// than 8 items, the built-ins come last, greyed, with what they are.
function renderExtensionDialog() {
  const kind = extensionDialogKind;
  if (!kind) return;
  const list = extensionLists[kind];
  const box = $("ext-list");
  const items = list.items || [];
  const plan = kind === "restore" ? restoreComparisons() : null;
  const byId = new Map(((plan && plan.extensions) || []).map((c) => [c.id, c]));
  const rows = [];
  const own = items.filter((item) => !item.builtin);
  const builtin = items.filter((item) => item.builtin);
  for (const item of own) rows.push(extensionRow(list, item, byId.get(item.id)));
  if (own.length === 0) {
    const empty = document.createElement("div");
    empty.className = "ext-empty";
    empty.textContent = kind === "backup" ? "此版本没有可备份的扩展" : "档案中没有扩展";
    rows.push(empty);
  }
  if (builtin.length) {
    const note = document.createElement("div");
    note.className = "ext-group-note";
    note.textContent = "SketchUp 自带的扩展由 SketchUp 自行安装，不参与备份与恢复";
    rows.push(note);
    for (const item of builtin) rows.push(extensionRow(list, item, null));
  }
  box.replaceChildren(...rows);
  $("ext-filter").classList.toggle("hidden", items.length <= 8);
  applyExtensionFilter();
  for (const input of document.querySelectorAll("input[name=ext-mode]")) input.checked = (input.value === "keep") === list.keepOthers;
  $("ext-mode").classList.toggle("hidden", kind !== "quick");
  renderExtensionNotes();
}

/// The count and size of the chosen items, and under them what the plan says of the
/// target's items (removed in replace mode) and the warnings about extensions.
function renderExtensionNotes() {
  const kind = extensionDialogKind;
  if (!kind) return;
  const list = extensionLists[kind];
  const items = selectableItems(list);
  const chosen = items.filter((item) => isChosen(list, item));
  const bytes = chosen.reduce((sum, item) => sum + (Number(item.bytes) || 0), 0);
  $("ext-count").textContent = `已选 ${chosen.length} / ${items.length} 个 · ${formatBytes(bytes)}`;
  const plan = kind === "restore" ? restoreComparisons() : null;
  const removed = (plan && !plan.keep_other_extensions && plan.removed_extensions) || [];
  const removedLine = $("ext-removed");
  removedLine.classList.toggle("hidden", removed.length === 0);
  removedLine.textContent = removed.length
    ? `替换后将删除目标版本现有的 ${removed.length} 个扩展: ` + removed.map((r) => String(r.name ?? r.id)).join("、")
    : "";
  const warnings = ((plan && plan.warnings) || []).filter((w) => EXTENSION_WARNINGS.has(w.kind));
  const warningLine = $("ext-warnings");
  warningLine.classList.toggle("hidden", warnings.length === 0);
  warningLine.replaceChildren(...warnings.map((w) => {
    const line = document.createElement("div");
    line.textContent = "⚠️ " + String(w.message ?? "");
    return line;
  }));
}

function applyExtensionFilter() {
  const words = $("ext-filter").value.trim().toLowerCase();
  const list = extensionLists[extensionDialogKind];
  const byId = new Map((list.items || []).map((item) => [item.id, item]));
  for (const row of $("ext-list").querySelectorAll(".ext-row")) {
    const item = byId.get(row.dataset.id);
    const text = [item.name, item.id, item.creator, item.description].filter((v) => !isEmpty(v)).join(" ").toLowerCase();
    row.classList.toggle("filtered", words !== "" && !text.includes(words));
  }
}

/// Chooses or leaves out items; every change is one choice of the whole list.
function setChosen(kind, ids, on) {
  const list = extensionLists[kind];
  if (list.chosen === null) list.chosen = new Set(selectableItems(list).map((item) => item.id));
  for (const id of ids) {
    if (on) list.chosen.add(id);
    else list.chosen.delete(id);
  }
  for (const input of $("ext-list").querySelectorAll("input[type=checkbox]")) {
    if (ids.includes(input.dataset.id)) input.checked = on;
  }
  renderExtensionNotes();
  extensionChoiceChanged(kind);
}

/// The panels follow a new choice: counts and size, and the restore plan.
function extensionChoiceChanged(kind) {
  if (kind === "backup") {
    showBackupPluginsCount();
  } else if (kind === "restore") {
    showRestorePluginsCount();
    resetRestoreButton();
    refreshRestorePlan();
  } else {
    showQuickPluginsCount();
  }
}

async function openExtensions(kind, opener) {
  extensionDialogKind = kind;
  const titles = { backup: "选择要备份的扩展", restore: "选择要恢复的扩展", quick: "档案中的扩展" };
  $("ext-title").textContent = titles[kind];
  $("ext-filter").value = "";
  $("ext-list").replaceChildren(Object.assign(document.createElement("div"), { className: "ext-empty", textContent: "读取中..." }));
  $("ext-count").textContent = "";
  $("ext-removed").classList.add("hidden");
  $("ext-warnings").classList.add("hidden");
  $("ext-mode").classList.toggle("hidden", kind !== "quick");
  openModal("ext-modal", opener);
  try {
    await loadExtensions(kind);
  } catch (error) {
    console.error("读取扩展列表失败:", error);
    if (extensionDialogKind !== kind) return;
    $("ext-list").replaceChildren(Object.assign(document.createElement("div"),
      { className: "ext-empty error", textContent: "无法读取扩展列表: " + String(error) }));
    return;
  }
  if (extensionDialogKind === kind && !$("ext-modal").classList.contains("hidden")) renderExtensionDialog();
}

/// The restore panel's choice of mode, shown while its plugins are restored.
function showRestoreMode() {
  const list = extensionLists.restore;
  for (const input of document.querySelectorAll("input[name=restore-ext-mode]")) {
    input.checked = (input.value === "keep") === list.keepOthers;
  }
}

function showBackupPluginsCount() {
  const text = chosenCountText("backup");
  if (!$("backup-plugins").checked || !lastBackupStats) return;
  const stats = lastBackupStats;
  $("val-plugins").textContent = text ?? stats.plugins_count + " 个第三方插件";
  if (text) {
    // The estimate leaves out what the list leaves out.
    const list = extensionLists.backup;
    const left = selectableItems(list).filter((item) => !isChosen(list, item))
      .reduce((sum, item) => sum + (Number(item.bytes) || 0), 0);
    const mb = Math.max(0, Math.round(Number(stats.total_mb) - left / (1024 * 1024)));
    showCell("item-size", "val-size", "约 " + mb + " MB");
  } else {
    showCell("item-size", "val-size", "约 " + stats.total_mb + " MB");
  }
}

function showRestorePluginsCount() {
  const text = chosenCountText("restore");
  if (text) $("info-plugins-count").textContent = text;
  else if (archiveDescription) $("info-plugins-count").textContent = archiveDescription.plugins.text;
}

function showQuickPluginsCount() {
  const text = chosenCountText("quick");
  if (text) $("qr-info-plugins-count").textContent = text;
  else if (quickDescription) $("qr-info-plugins-count").textContent = quickDescription.plugins.text;
}

/// Up and Down move between the list's boxes that can be chosen and are not filtered out.
function moveInExtensionList(event) {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const boxes = [...$("ext-list").querySelectorAll(".ext-row:not(.filtered) input:not(:disabled)")];
  if (boxes.length === 0) return;
  event.preventDefault();
  const at = boxes.indexOf(document.activeElement);
  const step = event.key === "ArrowDown" ? 1 : -1;
  boxes[at < 0 ? 0 : (at + step + boxes.length) % boxes.length].focus();
}

function setupExtensions() {
  $("backup-ext-btn").addEventListener("click", (e) => openExtensions("backup", e.currentTarget));
  $("restore-ext-btn").addEventListener("click", (e) => openExtensions("restore", e.currentTarget));
  $("qr-ext-btn").addEventListener("click", (e) => openExtensions("quick", e.currentTarget));
  $("ext-list").addEventListener("change", (event) => {
    const input = event.target;
    if (!(input instanceof HTMLInputElement) || !input.dataset.id || !extensionDialogKind) return;
    setChosen(extensionDialogKind, [input.dataset.id], input.checked);
  });
  $("ext-list").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) {
      event.preventDefault();
      if (!event.target.disabled) event.target.click();
      return;
    }
    moveInExtensionList(event);
  });
  $("ext-filter").addEventListener("input", applyExtensionFilter);
  $("ext-filter").addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown") moveInExtensionList(event);
  });
  const visibleIds = () => [...$("ext-list").querySelectorAll(".ext-row:not(.filtered):not(.builtin)")].map((row) => row.dataset.id);
  $("ext-all").addEventListener("click", () => extensionDialogKind && setChosen(extensionDialogKind, visibleIds(), true));
  $("ext-none").addEventListener("click", () => extensionDialogKind && setChosen(extensionDialogKind, visibleIds(), false));
  $("ext-done").addEventListener("click", () => closeModal("ext-modal"));
  const onMode = (event) => {
    const kind = event.target.name === "ext-mode" ? "quick" : "restore";
    extensionLists[kind].keepOthers = event.target.value === "keep";
    if (kind === "restore") {
      resetRestoreButton();
      refreshRestorePlan();
    }
  };
  for (const input of document.querySelectorAll("input[name=restore-ext-mode], input[name=ext-mode]")) {
    input.addEventListener("change", onMode);
  }
}

// ---------------------------------------------------------------- the backup library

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

function rememberRecentArchive(path) {
  const list = [path, ...recentArchives().filter((p) => p !== path)].slice(0, RECENT_MAX);
  try {
    localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // No storage: the archive is simply not remembered.
  }
}

const library = { folder: "", archives: [], version: "", ticket: 0 };

const ARCHIVE_STATES = {
  unreadable: "无法读取",
  incomplete: "未完成（可能仍在同步）",
  damaged: "已损坏",
  online_only: "仅在云端",
};

async function refreshLibrary() {
  const ticket = ++library.ticket;
  const box = $("library-list");
  if (!library.archives.length) box.replaceChildren(libraryNote("读取中..."));
  let answer;
  try {
    answer = await host.invoke("list_library", { recent: recentArchives() });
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
  row.setAttribute("aria-pressed", String(entry.path === currentArchivePath));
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
  if (restorable) row.addEventListener("click", () => openArchive(entry.path, { fromLibrary: true }));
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
function markLibraryChoice() {
  for (const row of $("library-list").querySelectorAll(".lib-row")) {
    row.setAttribute("aria-pressed", String(row.dataset.path === currentArchivePath));
  }
}

function setupLibrary() {
  $("library-refresh").addEventListener("click", refreshLibrary);
  $("library-open-folder").addEventListener("click", () => {
    if (library.folder) showFileInFolder(library.folder);
  });
}

// ---------------------------------------------------------------- library settings

let librarySettings = null;
let installedVersions = [];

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
  const versions = [...new Set([...installedVersions, ...chosen])];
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
    showLibrarySettings(await host.invoke("get_library_settings", {}));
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
    const saved = await host.invoke("set_library_settings", wanted);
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
  const all = installedVersions.every((v) => chosen.includes(v)) && chosen.every((v) => installedVersions.includes(v));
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

function setupLibrarySettings() {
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

// ---------------------------------------------------------------- a task from before this page

const TASK_VIEWS = {
  create_backup: { panel: "panel-backup", button: "start-backup-btn", task: "backup",
    running: "正在封装环境数据...", done: "✅ 备份创建成功", idle: "创建环境备份",
    failed: "备份失败" },
  execute_restore: { panel: "panel-restore", button: "start-restore-btn", task: "restore",
    running: "正在安全解压并部署环境...", done: "✅ 恢复成功！启动 SketchUp 查看", idle: "开始恢复环境",
    failed: "恢复失败" },
};

/// The outcome of a task this page did not start, once: kept per window session, so
/// that a later reload doesn't announce it again.
function showTaskOutcome(view, task) {
  const key = "vyr-task-shown";
  const id = String(task.id ?? "");
  try {
    if (sessionStorage.getItem(key) === id) return;
    sessionStorage.setItem(key, id);
  } catch {
    // No storage: shown again after a reload, which is harmless.
  }
  const button = $(view.button);
  setBusy(button, false);
  if (task.ok) {
    // As after a run of this page: done, until a new choice resets the button.
    button.classList.add("success");
    setProgress(button, 100);
    button.textContent = view.done;
    button.disabled = true;
  } else {
    button.classList.remove("success");
    setProgress(button, 0);
    clearProgressDetail(button);
    button.textContent = view.idle;
    button.disabled = false;
    notify(view.failed + "：" + String(task.error ?? ""), "error");
  }
}

/// A backup or restore that runs while this page loads (the window's page came back
/// after its renderer ended): its button shows it and its progress, nothing else can
/// start, and its outcome shows when it ends.
async function resumeRunningTask() {
  if (!host || typeof host.on !== "function") return;
  let stopTracking = null;
  let view = null;
  const ended = (task) => {
    if (!task || !view || task.command !== view.command) return;
    if (stopTracking) stopTracking();
    showTaskOutcome(view, task);
  };
  // Listening first: a task that ends while the question is out is not missed.
  host.on("task-ended", ended);
  let task;
  try {
    task = await host.invoke("get_running_task");
  } catch (error) {
    console.error("读取进行中的任务失败:", error);
    return;
  }
  if (!task || typeof task !== "object" || !TASK_VIEWS[task.command]) return;
  view = { ...TASK_VIEWS[task.command], command: task.command };
  switchPanel(view.panel);
  const button = $(view.button);
  if (!task.running) {
    showTaskOutcome(view, task);
    return;
  }
  button.textContent = view.running;
  button.disabled = true;
  setBusy(button, true);
  button.classList.remove("success");
  stopTracking = trackProgress(view.task, button, () => () => {});
  if (task.progress) onProgressEvent(task.progress);
}

// ---------------------------------------------------------------- start

function attachSiteLink() {
  $("maker-site-link").addEventListener("click", async (event) => {
    event.preventDefault();
    try {
      await host.invoke("plugin:opener|open_url", { url: MAKER_SITE_URL });
    } catch (error) {
      console.error("无法打开链接:", error);
    }
  });
}

// Pages that live outside the window (a plain browser) have no host to talk to.
if (!host) console.error("宿主接口不可用: window.vedoHost");

loadSettings();
// Transitions start once a frame with the stored settings has been drawn.
requestAnimationFrame(() => requestAnimationFrame(() => root.removeAttribute("data-starting")));
setupTitleBar();
setupEscape();
setupSwitchKeys();
setupSettings();
setupBackupPanel();
setupRestorePanel();
setupExtensions();
setupLibrary();
setupLibrarySettings();

document.addEventListener("DOMContentLoaded", async () => {
  try {
    APP_VERSION = await host.invoke("get_app_version");
  } catch (error) {
    console.error("获取系统版本号失败", error);
  }
  $("about-version").textContent = "版本 " + APP_VERSION;
  await startQuickRestoreMode();
  await resumeRunningTask();
  // A later start of the program hands its command line to this window.
  if (host && typeof host.on === "function") {
    host.on("later-start", (detail) => actOnCommandLine(detail && detail.args));
  }
});

document.addEventListener("DOMContentLoaded", async () => {
  await fillVersionLists();
  attachSiteLink();
});

Object.assign(window, {
  switchPanel, openModal, closeModal, setupSmartDropdown, showFileInFolder, selectSuVersion,
  resetBackupButton, recalculateSize, resetRestoreButton, executeAutoBackupAndRestore,
  checkAndProceedRestore, forceKillSu, refreshRestorePlan,
});
