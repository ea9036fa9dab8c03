// The restore panel and the quick panel (the program started with --restore FILE
// VERSION): the chosen archive's description, and the restore with its safety backup.
import { $, setPathText } from "./dom.js";
import { backupFilters, host, invoke, notify, showFileInFolder } from "./bridge.js";
import { dateStamp } from "./format.js";
import { activateOnKeys, closeModal, openModal, setupSmartDropdown } from "./dialogs.js";
import { clearProgressDetail, setBusy, setProgress, startProgress, trackProgress } from "./progress.js";
import { describeArchive, showDescription, showDescriptionFailed, showDescriptionReading, showPluginsCount } from "./describe.js";
import {
  chosenCountText, compareWithRestorePlan, extensionArgs, onExtensionChoice, onExtensionMode, syncExtensionSource,
} from "./extensions.js";
import { refreshRestorePlan, restoreRequest, shownPlanFor, showPlanDone } from "./plan.js";
import { markLibraryChoice, onLibraryChoice, rememberRecentArchive } from "./library.js";
import { switchPanel, whenShown } from "./shell.js";
import { state } from "./state.js";

// The version given on the command line in quick-restore mode.
let quickVersion = "";

// ---------------------------------------------------------------- restore panel

/// Takes the button and its result line back to idle after a restore that
/// succeeded; tells whether it did.
export function resetRestoreButton() {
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
  state.archivePath = path;
  archiveDescription = null;
  syncExtensionSource("restore");
  markLibraryChoice();

  $("backup-info-card").classList.remove("hidden");
  showDescriptionReading("restore");

  try {
    archiveDescription = describeArchive(await invoke("read_backup_info", { filePath: path }));
    showDescription("restore", archiveDescription);
  } catch (error) {
    console.error("解析备份文件失败:", error);
    showDescriptionFailed("restore", error);
  }
  showRestoreExtensionChoice();
  refreshRestorePlan();
}

export function setupRestorePanel() {
  setupSmartDropdown("restore-su-display", "restore-su-dropdown");
  $("restore-file-display").addEventListener("click", chooseArchive);
  // A new choice: the button is ready again and the plan line says what it would do.
  const choiceChanged = () => {
    resetRestoreButton();
    refreshRestorePlan();
  };
  for (const id of ["restore-plugins", "restore-shortcuts", "restore-env"]) {
    $(id).addEventListener("change", () => {
      showRestoreExtensionChoice();
      choiceChanged();
    });
  }
  $("restore-su-version").addEventListener("change", choiceChanged);
  activateOnKeys($("restore-file-display"), chooseArchive);
  $("start-restore-btn").addEventListener("click", () => executeAutoBackupAndRestore(false));
  $("qr-start-btn").addEventListener("click", () => executeAutoBackupAndRestore(true));
  $("su-continue-btn").addEventListener("click", () => checkAndProceedRestore());
  $("su-kill-btn").addEventListener("click", forceKillSu);
  whenShown("panel-restore", () => {
    // Back in the restore panel after a restore: the line says again what a restore would do.
    if (resetRestoreButton()) refreshRestorePlan();
  });
  onLibraryChoice((path) => openArchive(path, { fromLibrary: true }));
  onExtensionChoice("restore", () => {
    showPluginsCount("restore", archiveDescription, chosenCountText("restore"));
    choiceChanged();
  });
  onExtensionMode("restore", choiceChanged);
  onExtensionChoice("quick", () => showPluginsCount("quick", quickDescription, chosenCountText("quick")));
  compareWithRestorePlan(() => shownPlanFor(restoreRequest()));
}

// ---------------------------------------------------------------- quick restore

export async function startQuickRestoreMode() {
  let args;
  try {
    args = await invoke("get_cli_args");
  } catch (error) {
    console.error("命令行解析跳过", error);
    return;
  }
  await actOnCommandLine(args);
}

/// "--restore FILE VERSION": the quick restore of that archive; "--open FILE" (a
/// double-clicked .vyr): the restore panel with that archive chosen. The window's own
/// command line at start, or a later start's that the window was handed.
export async function actOnCommandLine(args) {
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
  state.archivePath = path;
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
    quickDescription = describeArchive(await invoke("read_backup_info", { filePath: path }));
    showDescription("quick", quickDescription);
    $("qr-ext-btn").classList.toggle("hidden", !(quickDescription.engine === "v2" && quickDescription.plugins.included));
  } catch (error) {
    console.error("解析备份文件失败:", error);
    showDescriptionFailed("quick", error);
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
  if (!quick) showPlanDone(request, names);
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

export async function executeAutoBackupAndRestore(quick) {
  const input = restoreInputs(quick);
  safetyBackupPath = null;
  $(quick ? "qr-result-msg" : "restore-result-msg").classList.remove("show", "error");
  // The button is usable as soon as a target is chosen; without an archive there
  // is nothing to restore, so ask for one instead of calling anything.
  if (!state.archivePath) {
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
      const stats = await invoke("calculate_env_size", {
        suVersion: input.version,
        backupPlugins: input.plugins,
        backupShortcuts: input.shortcuts,
        backupEnv: input.env,
      });
      await invoke("create_backup", {
        suVersion: input.version,
        backupPlugins: input.plugins,
        backupShortcuts: input.shortcuts,
        backupEnv: input.env,
        desc: "执行恢复操作前自动生成的安全备份",
        outputPath,
        creatorVersion: state.appVersion,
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

export async function checkAndProceedRestore() {
  const quick = $("panel-quick-restore").classList.contains("active");
  const input = restoreInputs(quick);
  const button = input.button;
  button.textContent = "正在检测系统环境...";
  let running;
  try {
    running = await invoke("check_su_running");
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
    filePath: state.archivePath,
    suVersion: input.version,
    restorePlugins: input.plugins,
    restoreShortcuts: input.shortcuts,
    restoreEnv: input.env,
    ...(input.plugins ? extensionArgs(quick ? "quick" : "restore", true) : {}),
  };
  try {
    await invoke("execute_restore", request);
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

export async function forceKillSu() {
  try {
    await invoke("kill_su_process");
  } catch (error) {
    console.error("结束进程失败:", error);
    notify("强制结束进程失败，请打开任务管理器手动结束 SketchUp.exe", "error");
    return;
  }
  // Gives the system time to release the ended process's file locks.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await checkAndProceedRestore();
}
