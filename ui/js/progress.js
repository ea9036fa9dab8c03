// The fill of a working button and the detail line beneath it: simulated until the
// host's progress events of that work arrive, then real.
import { $ } from "./dom.js";
import { megabytes } from "./format.js";

/// A disabled button that is working (not merely unavailable) keeps its full look.
export function setBusy(button, busy) {
  button.classList.toggle("busy", busy);
}

export function setProgress(button, percent) {
  button.style.setProperty("--progress", `${percent}%`);
}

/// Grows the button's fill by random steps up to `cap`; returns the stop function.
export function startProgress(button, intervalMs, minStep, maxStep, cap) {
  let p = 0;
  const timer = setInterval(() => {
    if (p >= cap) return;
    p = Math.min(cap, p + minStep + Math.random() * (maxStep - minStep));
    setProgress(button, p);
  }, intervalMs);
  return () => clearInterval(timer);
}

// The detail line beneath each button that can show a backup's or a restore's progress.
const progressDetailOf = {
  "start-backup-btn": "backup-progress-detail",
  "start-restore-btn": "restore-progress-detail",
  "qr-start-btn": "qr-progress-detail",
};

/// The work whose progress events move a button's fill, while it runs.
let progressTarget = null;

function progressText(d) {
  return `已处理 ${d.filesDone} / ${d.filesTotal} 个文件 · ${megabytes(d.bytesDone)} / ${megabytes(d.bytesTotal)} MB`;
}

export function clearProgressDetail(button) {
  const detail = $(progressDetailOf[button.id]);
  if (detail) detail.textContent = "";
}

/// Lets the host's progress events for `task` drive `button`'s fill. The simulated
/// fill (`simulate` starts it and gives its stop function) runs only until the first
/// event. Gives the function that ends the tracking.
export function trackProgress(task, button, simulate) {
  clearProgressDetail(button);
  const target = { task, button, real: false, stopSimulated: simulate() };
  progressTarget = target;
  return () => {
    target.stopSimulated();
    if (progressTarget === target) progressTarget = null;
  };
}

export function onProgressEvent(d) {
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
