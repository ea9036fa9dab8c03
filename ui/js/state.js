// What several parts of the page share: each value has one owner that writes it
// (named beside it); the others only read it.
export const state = {
  // The program's version, from the host at start (main.js); backups record it.
  appVersion: "1.0.0",
  // The archive chosen for a restore: in the restore panel, or the quick panel's
  // (restore.js). The library marks it; the extension lists read it.
  archivePath: null,
};
