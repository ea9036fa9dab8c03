// A backup or restore that was already running when this page loaded (the window's
// page came back after its renderer ended): its button shows it until it ends.
import { $ } from "./dom.js";
import { hasEvents, invoke, notify, onEvent } from "./bridge.js";
import { clearProgressDetail, onProgressEvent, setBusy, setProgress, trackProgress } from "./progress.js";
import { switchPanel } from "./shell.js";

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
export async function resumeRunningTask() {
  if (!hasEvents()) return;
  let stopTracking = null;
  let view = null;
  const ended = (task) => {
    if (!task || !view || task.command !== view.command) return;
    if (stopTracking) stopTracking();
    showTaskOutcome(view, task);
  };
  // Listening first: a task that ends while the question is out is not missed.
  onEvent("task-ended", ended);
  let task;
  try {
    task = await invoke("get_running_task");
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
