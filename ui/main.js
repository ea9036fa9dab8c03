// The page: title bar, panels, settings, backup and restore flows. Everything
// machine-side goes through window.vedoHost (js/bridge.js); host values enter the
// document as text only. This file starts the parts in order; js/ holds them.
import { host, onEvent, showFileInFolder } from "./js/bridge.js";
import { closeModal, openModal, setupEscape, setupSmartDropdown, setupSwitchKeys } from "./js/dialogs.js";
import { onProgressEvent } from "./js/progress.js";
import { attachSiteLink, loadSettings, setupSettings, setupTitleBar, showAppVersion, switchPanel } from "./js/shell.js";
import { fillVersionLists, selectSuVersion } from "./js/versions.js";
import { recalculateSize, resetBackupButton, setupBackupPanel } from "./js/backup.js";
import { refreshRestorePlan } from "./js/plan.js";
import {
  actOnCommandLine, checkAndProceedRestore, executeAutoBackupAndRestore, forceKillSu, resetRestoreButton,
  setupRestorePanel, startQuickRestoreMode,
} from "./js/restore.js";
import { setupExtensions } from "./js/extensions.js";
import { setupLibrary, setupLibrarySettings } from "./js/library.js";
import { resumeRunningTask } from "./js/tasks.js";

onEvent("progress", onProgressEvent);

// Pages that live outside the window (a plain browser) have no host to talk to.
if (!host) console.error("宿主接口不可用: window.vedoHost");

loadSettings();
// Transitions start once a frame with the stored settings has been drawn.
requestAnimationFrame(() => requestAnimationFrame(() => document.documentElement.removeAttribute("data-starting")));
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
  await showAppVersion();
  await startQuickRestoreMode();
  await resumeRunningTask();
  // A later start of the program hands its command line to this window.
  onEvent("later-start", (detail) => actOnCommandLine(detail && detail.args));
});

document.addEventListener("DOMContentLoaded", async () => {
  await fillVersionLists();
  attachSiteLink();
});

// For the page tests and the console: the page's entry points by name.
Object.assign(window, {
  switchPanel, openModal, closeModal, setupSmartDropdown, showFileInFolder, selectSuVersion,
  resetBackupButton, recalculateSize, resetRestoreButton, executeAutoBackupAndRestore,
  checkAndProceedRestore, forceKillSu, refreshRestorePlan,
});
