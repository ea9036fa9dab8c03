// The host bridge: the one object, window.vedoHost, through which the page reaches the
// machine. Commands are called by name with a JSON object of arguments and answer a
// value or one message; events come by name. Pages that live outside the window (a
// plain browser) have no host to talk to.
export const host = window.vedoHost;

/// Calls the command `name` with `args`; the promise settles with its answer.
export function invoke(name, args = {}) {
  return host.invoke(name, args);
}

/// Whether the host sends events of its own.
export function hasEvents() {
  return Boolean(host && typeof host.on === "function");
}

/// Calls `listener(detail)` for each host event `name`; without events, nothing.
export function onEvent(name, listener) {
  if (hasEvents()) host.on(name, listener);
}

/// Whether two argument objects ask the same.
export function sameArgs(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

/// A box of the window's own: failures ("error") with the error icon, notices with the
/// information icon. Without such a box (an older host) the page's own alert stands in.
export function notify(text, kind = "info") {
  if (host && host.dialog && typeof host.dialog.message === "function") {
    host.dialog.message(text, kind).catch(() => alert(text));
  } else {
    alert(text);
  }
}

export async function showFileInFolder(path) {
  try {
    await invoke("show_in_folder", { path });
  } catch (error) {
    console.error("无法打开文件夹: ", error);
  }
}

/// The file type of an archive in the save and open dialogs.
export const backupFilters = [{ name: "Tidewell Backup", extensions: ["vyr"] }];
