// The restore panel's plan line: what a restore of the panel's choices would change,
// worked out by the host before anything changes, and after the restore what it did.
import { $ } from "./dom.js";
import { invoke, sameArgs, showFileInFolder } from "./bridge.js";
import { extensionArgs, showExtensionComparisons } from "./extensions.js";
import { state } from "./state.js";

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
export function restoreRequest() {
  const plugins = $("restore-plugins").checked;
  return {
    filePath: state.archivePath,
    suVersion: $("restore-su-version").value,
    restorePlugins: plugins,
    restoreShortcuts: $("restore-shortcuts").checked,
    restoreEnv: $("restore-env").checked,
    ...(plugins ? extensionArgs("restore", true) : {}),
  };
}


export async function refreshRestorePlan() {
  const line = $("restore-plan");
  const version = $("restore-su-version").value;
  const ticket = ++planTicket;
  shownPlan = null;
  if (!state.archivePath || !version) {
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
    const plan = await invoke("plan_restore", request);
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

/// The plan shown for `request`, or null when the line shows none or another's.
export function shownPlanFor(request) {
  return shownPlan && sameArgs(shownPlan.request, request) ? shownPlan.plan : null;
}

/// After a restore of `request` succeeded: the line says what was done, from the plan
/// of the same choices when the page has it, else the restored parts' `names`.
export function showPlanDone(request, names) {
  const line = $("restore-plan");
  ++planTicket; // a plan still being made no longer applies
  const plan = shownPlanFor(request);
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
