// An archive's description, as read_backup_info answers it, in the words the restore
// panel and the quick panel show; and the one renderer that puts it into either.
import { $ } from "./dom.js";
import { isEmpty, readableTime } from "./format.js";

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
export function describeArchive(info) {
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

// Where each panel shows a description; `version` and `description` only where the
// panel has them. The restore panel greys a part the archive lacks, its cell and its
// switch; the quick panel greys nothing. In both, a part the archive lacks says so
// and its switch is off and locked.
const VIEWS = {
  restore: {
    fields: { creator: "info-os", version: "info-version", time: "info-time", description: "info-desc" },
    count: (kind) => `info-${kind}-count`,
    cell: (kind) => `info-item-${kind}`,
    switchFor: (kind) => `restore-${kind}`,
    greys: true,
  },
  quick: {
    fields: { creator: "qr-info-os", time: "qr-info-time" },
    count: (kind) => `qr-info-${kind}-count`,
    switchFor: (kind) => `qr-${kind}`,
    greys: false,
  },
};
const PARTS = ["plugins", "shortcuts", "env"];
const dim = (included) => (included ? "1" : "0.4");

/// Puts the description `desc` into the panel `view` ("restore" or "quick").
export function showDescription(view, desc) {
  const v = VIEWS[view];
  for (const [field, id] of Object.entries(v.fields)) $(id).textContent = desc[field];
  for (const kind of PARTS) {
    const part = desc[kind];
    $(v.count(kind)).textContent = part.text;
    const input = $(v.switchFor(kind));
    input.checked = part.included;
    input.disabled = !part.included;
    if (v.greys) {
      $(v.cell(kind)).style.opacity = dim(part.included);
      input.closest(".switch-row").style.opacity = dim(part.included);
    }
  }
}

/// The panel while the archive is read: nothing known yet, nothing greyed.
export function showDescriptionReading(view) {
  const v = VIEWS[view];
  $(v.fields.creator).textContent = "读取中...";
  for (const id of [v.fields.version, v.fields.time, ...PARTS.map(v.count)]) {
    if (id) $(id).textContent = "-";
  }
  if (v.greys) for (const kind of PARTS) $(v.cell(kind)).style.opacity = "1";
  if (v.fields.description) $(v.fields.description).textContent = "正在解析档案配置...";
}

/// The archive could not be read: the creator's cell says so, and the description
/// line, or without one the cell's tip, says why.
export function showDescriptionFailed(view, error) {
  const v = VIEWS[view];
  $(v.fields.creator).textContent = "❌ 解析失败";
  if (v.fields.description) $(v.fields.description).textContent = String(error);
  else $(v.fields.creator).title = String(error);
}

/// The plugins' cell: the count of the extensions chosen from a list (`chosen`, a
/// text), else what the archive `desc` says.
export function showPluginsCount(view, desc, chosen) {
  const cell = $(VIEWS[view].count("plugins"));
  if (chosen) cell.textContent = chosen;
  else if (desc) cell.textContent = desc.plugins.text;
}
