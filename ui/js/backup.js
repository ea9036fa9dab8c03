// The backup panel: what the chosen version holds, and the backup into an archive.
import { $ } from "./dom.js";
import { backupFilters, host, invoke, notify, showFileInFolder } from "./bridge.js";
import { dateStamp } from "./format.js";
import { setupSmartDropdown } from "./dialogs.js";
import { clearProgressDetail, setBusy, setProgress, startProgress, trackProgress } from "./progress.js";
import { chosenCountText, extensionArgs, leftOutBytes, onExtensionChoice, syncExtensionSource } from "./extensions.js";
import { whenShown } from "./shell.js";
import { state } from "./state.js";

// The counts of the chosen version's last inventory, recorded in the archive.
const currentEnvStats = { plugins: 0, shortcuts: 0, env: 0 };

function showCell(id, valueId, text) {
  $(id).classList.remove("cell-hidden");
  $(valueId).textContent = text;
}

function hideCell(id) {
  $(id).classList.add("cell-hidden");
}

// The last inventory of the backup panel's version.
let lastBackupStats = null;

export async function recalculateSize() {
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
    stats = await invoke("calculate_env_size", {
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

export function resetBackupButton() {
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
    const proposed = await invoke("propose_backup_path", { suVersion: version });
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
    await invoke("create_backup", {
      suVersion: version,
      backupPlugins: plugins,
      backupShortcuts: shortcuts,
      backupEnv: env,
      desc,
      outputPath,
      creatorVersion: state.appVersion,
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

export function setupBackupPanel() {
  setupSmartDropdown("su-version-display", "su-version-dropdown");
  const onChange = async () => {
    await recalculateSize();
    resetBackupButton();
  };
  for (const id of ["backup-su-version", "backup-plugins", "backup-shortcuts", "backup-env"]) {
    $(id).addEventListener("change", onChange);
  }
  $("start-backup-btn").addEventListener("click", startBackup);
  whenShown("panel-backup", resetBackupButton);
  onExtensionChoice("backup", showBackupPluginsCount);
}

function showBackupPluginsCount() {
  const text = chosenCountText("backup");
  if (!$("backup-plugins").checked || !lastBackupStats) return;
  const stats = lastBackupStats;
  $("val-plugins").textContent = text ?? stats.plugins_count + " 个第三方插件";
  if (text) {
    // The estimate leaves out what the list leaves out.
    const left = leftOutBytes("backup");
    const mb = Math.max(0, Math.round(Number(stats.total_mb) - left / (1024 * 1024)));
    showCell("item-size", "val-size", "约 " + mb + " MB");
  } else {
    showCell("item-size", "val-size", "约 " + stats.total_mb + " MB");
  }
}
