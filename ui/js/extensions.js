// The extension lists: which of a version's or an archive's extensions a backup or
// a restore takes, chosen in one dialog for the backup, the restore and the quick panel.
import { $ } from "./dom.js";
import { invoke, sameArgs } from "./bridge.js";
import { isEmpty, formatBytes } from "./format.js";
import { closeModal, openModal } from "./dialogs.js";
import { state } from "./state.js";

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

// How an item compares with the target's item of the same id; the target's version
// follows where the target has one.
const against = (word) => (c) => word + (c.target_version ? "（现为 " + c.target_version + "）" : "");
const COMPARISONS = {
  new: { text: () => "新增", tone: "new" },
  same: { text: () => "版本相同", tone: "same" },
  newer: { text: against("较新"), tone: "newer" },
  older: { text: against("较旧"), tone: "older" },
  different: { text: against("版本不同"), tone: "different" },
};
const EXTENSION_WARNINGS = new Set(["older_extension", "native_other_ruby"]);

// What the panels do when a list's choice or its mode changes, and where the restore
// panel's plan comes from: each panel names its own when it is set up.
const hooks = { choice: {}, mode: {}, restorePlan: () => null };

/// Runs `action` after each change of the items chosen in the list `kind`.
export function onExtensionChoice(kind, action) {
  hooks.choice[kind] = action;
}

/// Runs `action` after each change of the mode of the list `kind`.
export function onExtensionMode(kind, action) {
  hooks.mode[kind] = action;
}

/// `plan()` gives the restore panel's plan while it answers the panel's current
/// choices, else null: it compares each item with the target's.
export function compareWithRestorePlan(plan) {
  hooks.restorePlan = plan;
}

/// The bytes of the selectable items the list `kind` leaves out.
export function leftOutBytes(kind) {
  const list = extensionLists[kind];
  return selectableItems(list).filter((item) => !isChosen(list, item))
    .reduce((sum, item) => sum + (Number(item.bytes) || 0), 0);
}


/// What a list is read from now: {suVersion} or {filePath}, or null without a choice.
function extensionSource(kind) {
  if (kind === "backup") {
    const version = $("backup-su-version").value;
    return version ? { suVersion: version } : null;
  }
  return state.archivePath ? { filePath: state.archivePath } : null;
}

/// Forgets a list whose source changed: every item chosen again, the replace mode.
export function syncExtensionSource(kind) {
  const list = extensionLists[kind];
  const source = extensionSource(kind);
  if (sameArgs(list.source, source)) return;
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
export function extensionArgs(kind, withMode) {
  const args = {};
  const ids = chosenIds(kind);
  if (ids) args.extensions = ids;
  if (withMode && extensionLists[kind].keepOthers) args.keepOtherExtensions = true;
  return args;
}

/// "已选 3 / 5 个扩展" while a part is chosen, else null.
export function chosenCountText(kind) {
  const ids = chosenIds(kind);
  if (!ids) return null;
  return `已选 ${ids.length} / ${selectableItems(extensionLists[kind]).length} 个扩展`;
}

async function loadExtensions(kind) {
  syncExtensionSource(kind);
  const list = extensionLists[kind];
  if (list.items || !list.source) return list.items;
  const ticket = list.ticket;
  const items = await invoke("list_extensions", list.source);
  if (ticket !== list.ticket) return null;
  list.items = Array.isArray(items) ? items : [];
  return list.items;
}

/// The per-item comparison and warnings of the restore panel's plan, when it answers
/// the current choices.
function restoreComparisons() {
  return hooks.restorePlan();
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
export function showExtensionComparisons() {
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
  hooks.choice[kind]?.();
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

export function setupExtensions() {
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
    hooks.mode[kind]?.();
  };
  for (const input of document.querySelectorAll("input[name=restore-ext-mode], input[name=ext-mode]")) {
    input.addEventListener("change", onMode);
  }
}
