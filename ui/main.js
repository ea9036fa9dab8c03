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
  if (panelId === "panel-restore") resetRestoreButton();
}

// Where focus was before each open dialog, so that closing it hands focus back.
const focusBeforeModal = new Map();

function openModal(id) {
  const modal = $(id);
  const wasHidden = modal.classList.contains("hidden");
  modal.classList.remove("hidden");
  if (!wasHidden) return;
  focusBeforeModal.set(id, document.activeElement);
  const first = modal.querySelector("button, [tabindex='0'], input");
  if (first) first.focus({ preventScroll: true });
}

function closeModal(id) {
  const modal = $(id);
  if (modal.classList.contains("hidden")) return;
  modal.classList.add("hidden");
  const before = focusBeforeModal.get(id);
  focusBeforeModal.delete(id);
  if (before && before.isConnected && typeof before.focus === "function") before.focus({ preventScroll: true });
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
  };
  display.addEventListener("click", (event) => {
    // Keeps this click from closing the list it is about to open (and any other open list).
    event.stopPropagation();
    setOpen(list.classList.contains("hidden"));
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
/// between the switches of one group.
function setupSwitchKeys() {
  for (const input of document.querySelectorAll(".switch-row input[type=checkbox]")) {
    input.addEventListener("keydown", (event) => {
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
    // Focus on an entry of the closed menu goes back to the button that opened it.
    if ($("title-menu").contains(document.activeElement)) $("menu-btn").focus();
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

/// The local date of a date-time text as YYYY-MM-DD.
function localDate(text) {
  const date = new Date(text);
  if (isEmpty(text) || Number.isNaN(date.getTime())) return "-";
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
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
  if (!Array.isArray(versions) || versions.length === 0) {
    $("su-version-text").textContent = "未侦测到 SketchUp 环境";
    $("restore-su-text").textContent = "未侦测到 SketchUp 环境";
    $("start-backup-btn").disabled = true;
    $("start-restore-btn").disabled = true;
    $("val-plugins").textContent = "无数据";
    $("val-size").textContent = "0 MB";
    return;
  }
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

async function recalculateSize() {
  const version = $("backup-su-version").value;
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
  const defaultPath = `MyBackup_SU${version}_${dateStamp()}.vyr`;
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

function resetRestoreButton() {
  const button = $("start-restore-btn");
  if (!button.classList.contains("success")) return;
  button.textContent = "开始恢复环境";
  button.classList.remove("success");
  setProgress(button, 0);
  clearProgressDetail(button);
  button.disabled = false;
}

function showV2Details(data) {
  const payload = data.payload && typeof data.payload === "object" ? data.payload : {};
  $("info-os").textContent = isEmpty(data.creator_version) ? "环境同步工具" : "环境同步工具 " + data.creator_version;
  $("info-version").textContent = "SketchUp " + (data.su_version ?? "");
  $("info-time").textContent = localDate(data.created_at);
  $("info-desc").textContent = isEmpty(data.description) ? "无备注说明" : String(data.description);
  const count = (value) => (value === undefined || value === null ? "?" : value);
  const kinds = [
    ["info-item-plugins", "info-plugins-count", "restore-plugins", payload.has_plugins === true,
      () => count(payload.plugins_count) + " 个第三方插件"],
    ["info-item-shortcuts", "info-shortcuts-count", "restore-shortcuts", payload.has_shortcuts === true,
      () => count(payload.shortcuts_count) + " 个系统快捷键"],
    ["info-item-env", "info-env-count", "restore-env", payload.has_env === true,
      () => (typeof payload.env_count === "number" && payload.env_count > 0
        ? "系统设置 + " + payload.env_count + " 个模板/样式" : "系统设置")],
  ];
  for (const [cellId, valueId, switchId, included, text] of kinds) {
    setCell(cellId, valueId, included ? text() : "未包含", included);
    setRestoreSwitch(switchId, included);
  }
}

function showV1Details(data) {
  $("info-os").textContent = isEmpty(data.manager_version) ? "澄岚集 未知版本" : "澄岚集 " + data.manager_version;
  $("info-version").textContent = "SketchUp " + (isEmpty(data.sketchup_version) ? "未知" : data.sketchup_version);
  $("info-time").textContent = isEmpty(data.created_at) ? "-" : localDate(data.created_at);
  $("info-desc").textContent = "澄岚集旧版备份文件，将使用兼容模式恢复，需要网络连接支持。";
  setCell("info-item-plugins", "info-plugins-count", "包含", true);
  setRestoreSwitch("restore-plugins", true);
  const shortcuts = data.includes_shortcuts === true;
  setCell("info-item-shortcuts", "info-shortcuts-count", shortcuts ? "包含" : "未包含", shortcuts);
  setRestoreSwitch("restore-shortcuts", shortcuts);
  setCell("info-item-env", "info-env-count", "未包含", false);
  setRestoreSwitch("restore-env", false);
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

/// Shows the archive at `path` in the restore panel, chosen as if picked in the dialog.
async function openArchive(path) {
  resetRestoreButton();
  const text = $("restore-file-text");
  setPathText(text, path);
  text.title = path;
  text.classList.add("chosen");
  currentArchivePath = path;

  $("backup-info-card").classList.remove("hidden");
  $("info-os").textContent = "读取中...";
  for (const id of ["info-version", "info-time", "info-plugins-count", "info-shortcuts-count", "info-env-count"]) {
    $(id).textContent = "-";
  }
  for (const id of ["info-item-plugins", "info-item-shortcuts", "info-item-env"]) $(id).style.opacity = "1";
  $("info-desc").textContent = "正在解析档案配置...";

  try {
    const info = await host.invoke("read_backup_info", { filePath: path });
    const data = info && info.data && typeof info.data === "object" ? info.data : {};
    if (info.engine === "v1") showV1Details(data);
    else showV2Details(data);
  } catch (error) {
    console.error("解析备份文件失败:", error);
    $("info-os").textContent = "❌ 解析失败";
    $("info-desc").textContent = String(error);
  }
  refreshRestorePlan();
}

function setupRestorePanel() {
  setupSmartDropdown("restore-su-display", "restore-su-dropdown");
  $("restore-file-display").addEventListener("click", chooseArchive);
  for (const id of ["restore-plugins", "restore-shortcuts", "restore-env"]) {
    $(id).addEventListener("change", () => {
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

/// One line: what the restore would do to each folder and to the preferences;
/// then, apart, the warnings.
function planSummary(plan) {
  const parts = [];
  for (const folder of plan.folders || []) {
    const name = FOLDER_NAMES[folder.name] || folder.name;
    const replaced = folder.replaced?.count ?? 0;
    const added = folder.added?.count ?? 0;
    const removed = folder.removed?.count ?? 0;
    const lead = parts.length === 0 ? "将替换 " : "";
    parts.push(`${lead}${name} ${replaced} 个文件，新增 ${added} 个，删除 ${removed} 个`);
  }
  const sections = (plan.preference_sections || []).length;
  if (sections > 0) parts.push(`${parts.length === 0 ? "将" : ""}替换偏好设置 ${sections} 项`);
  const warnings = (plan.warnings || []).map((w) => w.message).join("；");
  // A legacy archive is planned by its compatibility restore only: its warning says so.
  const summary = plan.engine === "v1" ? "" : parts.length ? parts.join("；") : "不会更改任何文件";
  return { summary, warning: warnings ? "⚠️ " + warnings : "" };
}

async function refreshRestorePlan() {
  const line = $("restore-plan");
  const version = $("restore-su-version").value;
  const ticket = ++planTicket;
  if (!currentArchivePath || !version) {
    line.classList.add("hidden");
    line.textContent = "";
    return;
  }
  line.classList.remove("hidden", "warn");
  line.textContent = "正在计算恢复计划...";
  line.title = "";
  try {
    const plan = await host.invoke("plan_restore", {
      filePath: currentArchivePath,
      suVersion: version,
      restorePlugins: $("restore-plugins").checked,
      restoreShortcuts: $("restore-shortcuts").checked,
      restoreEnv: $("restore-env").checked,
    });
    if (ticket !== planTicket) return;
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

function showQuickV2(data) {
  const payload = data.payload && typeof data.payload === "object" ? data.payload : {};
  $("qr-info-os").textContent = isEmpty(data.creator_version) ? "Tidewell v2" : "Tidewell " + data.creator_version;
  $("qr-info-time").textContent = localDate(data.created_at);
  const count = (value) => (value ? value : "?");
  const plugins = payload.has_plugins === true;
  $("qr-info-plugins-count").textContent = plugins ? count(payload.plugins_count) + " 个" : "未包含";
  setQuickSwitch("qr-plugins", plugins);
  const shortcuts = payload.has_shortcuts === true;
  $("qr-info-shortcuts-count").textContent = shortcuts ? count(payload.shortcuts_count) + " 个" : "未包含";
  setQuickSwitch("qr-shortcuts", shortcuts);
  const env = payload.has_env === true;
  $("qr-info-env-count").textContent = !env ? "未包含"
    : typeof payload.env_count === "number" && payload.env_count > 0
      ? "参数设置 + " + payload.env_count + " 个项目" : "参数设置";
  setQuickSwitch("qr-env", env);
}

function showQuickV1(data) {
  $("qr-info-os").textContent = "兼容模式 (v1)";
  $("qr-info-time").textContent = isEmpty(data.created_at) ? "-" : String(data.created_at).split("T")[0];
  $("qr-info-plugins-count").textContent = "包含";
  setQuickSwitch("qr-plugins", true);
  const shortcuts = data.includes_shortcuts === true;
  $("qr-info-shortcuts-count").textContent = shortcuts ? "包含" : "未包含";
  setQuickSwitch("qr-shortcuts", shortcuts);
  $("qr-info-env-count").textContent = "未包含";
  setQuickSwitch("qr-env", false);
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
    const info = await host.invoke("read_backup_info", { filePath: path });
    const data = info && info.data && typeof info.data === "object" ? info.data : {};
    if (info.engine === "v1") showQuickV1(data);
    else showQuickV2(data);
  } catch (error) {
    console.error("解析备份文件失败:", error);
    $("qr-info-os").textContent = "解析失败";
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

async function executeAutoBackupAndRestore(quick) {
  const input = restoreInputs(quick);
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
      button.textContent = "开始恢复环境";
      button.disabled = false;
      setBusy(button, false);
      return;
    }
    stopProgress();
    setProgress(button, 0);
    clearProgressDetail(button);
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
    openModal("su-running-modal");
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
  try {
    await host.invoke("execute_restore", {
      filePath: currentArchivePath,
      suVersion: input.version,
      restorePlugins: input.plugins,
      restoreShortcuts: input.shortcuts,
      restoreEnv: input.env,
    });
    stopProgress();
    setBusy(button, false);
    button.classList.add("success");
    setProgress(button, 100);
    button.textContent = "✅ 恢复成功！启动 SketchUp 查看";
  } catch (error) {
    stopProgress();
    setBusy(button, false);
    console.error("恢复失败:", error);
    notify("部署过程中发生错误，已自动触发安全回滚。\n\n详情: " + String(error), "error");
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
