// The window's frame: the panels, the title bar and its menu, the settings of the
// page's look (theme, glass, compression) and the about dialog.
import { $ } from "./dom.js";
import { host, invoke } from "./bridge.js";
import { activateOnKeys, closeModal, openModal, returnFocus } from "./dialogs.js";
import { state } from "./state.js";

const root = document.documentElement;

// ---------------------------------------------------------------- panels

// What each panel does when it is shown, in the order the parts asked.
const shownActions = new Map();

/// Runs `action` each time the panel `panelId` is switched to.
export function whenShown(panelId, action) {
  if (!shownActions.has(panelId)) shownActions.set(panelId, []);
  shownActions.get(panelId).push(action);
}

export function switchPanel(panelId) {
  for (const panel of document.querySelectorAll(".panel")) panel.classList.remove("active");
  $(panelId).classList.add("active");
  for (const action of shownActions.get(panelId) || []) action();
}

// ---------------------------------------------------------------- title bar

export function setupTitleBar() {
  const menu = $("title-menu");
  $("menu-btn").addEventListener("click", (event) => {
    event.stopPropagation();
    menu.classList.toggle("hidden");
    $("menu-btn").setAttribute("aria-expanded", String(!menu.classList.contains("hidden")));
    // Opened from the keyboard, the first entry takes focus.
    if (event.detail === 0 && !menu.classList.contains("hidden")) $("menu-settings").focus();
  });
  document.addEventListener("click", () => {
    menu.classList.add("hidden");
    $("menu-btn").setAttribute("aria-expanded", "false");
    if (menu.contains(document.activeElement)) returnFocus($("menu-btn"));
  });
  $("menu-settings").addEventListener("click", () => openModal("settings-modal"));
  $("menu-about").addEventListener("click", () => openModal("about-modal"));
  for (const entry of [$("menu-settings"), $("menu-about")]) {
    activateOnKeys(entry, () => entry.click());
  }
  $("minimize-btn").addEventListener("click", () => {
    host.window.minimize().catch((error) => console.error("最小化失败:", error));
  });
  $("close-btn").addEventListener("click", () => {
    host.window.close().catch((error) => console.error("关闭窗口失败:", error));
  });
  for (const button of document.querySelectorAll("[data-panel]")) {
    button.addEventListener("click", () => switchPanel(button.dataset.panel));
  }
  for (const button of document.querySelectorAll("[data-close-modal]")) {
    button.addEventListener("click", () => closeModal(button.dataset.closeModal));
  }
}

// ---------------------------------------------------------------- settings

// The solid --app-bg of each theme (styles.css): the window paints it before the page
// has drawn, from the next start on.
const THEME_BACKGROUND = { light: "#eef1f5", dark: "#111111" };

function tellWindowBackground(theme) {
  if (!host || !host.window || typeof host.window.setBackground !== "function") return;
  host.window.setBackground(THEME_BACKGROUND[theme] || THEME_BACKGROUND.dark).catch((error) => {
    console.error("设置窗口底色失败:", error);
  });
}

function applyThemeText(theme) {
  $("theme-toggle-btn").textContent = theme === "dark" ? "切换至亮色 ☀️" : "切换至暗色 🌙";
}

/// Whether the window shows a system backdrop through the page's translucent parts; a
/// host that doesn't say is taken to.
function hasBackdrop() {
  return !(host && host.window && host.window.backdrop === false);
}

/// Glass only where the window has a backdrop behind it: elsewhere the translucent
/// tokens would sit on black, so the solid ones stand in and the setting says why.
function applyStyle(look) {
  const glass = look === "glass" && hasBackdrop();
  if (glass) root.setAttribute("data-style", "glass");
  else root.removeAttribute("data-style");
  $("glass-note").classList.toggle("hidden", look !== "glass" || hasBackdrop());
}

export function loadSettings() {
  let theme = localStorage.getItem("vyr-theme");
  if (!theme) {
    theme = "light";
    localStorage.setItem("vyr-theme", theme);
  }
  root.setAttribute("data-theme", theme);
  applyThemeText(theme);
  tellWindowBackground(theme);

  let look = localStorage.getItem("vyr-style");
  if (!look) {
    look = "solid";
    localStorage.setItem("vyr-style", look);
  }
  $("glass-toggle").checked = look === "glass";
  applyStyle(look);

  let compression = localStorage.getItem("vyr-compression");
  if (compression === null) {
    compression = "false";
    localStorage.setItem("vyr-compression", compression);
  }
  $("compression-toggle").checked = compression === "true";
}

export function setupSettings() {
  $("theme-toggle-btn").addEventListener("click", () => {
    const next = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
    root.setAttribute("data-theme", next);
    applyThemeText(next);
    localStorage.setItem("vyr-theme", next);
    tellWindowBackground(next);
  });
  $("glass-toggle").addEventListener("change", (event) => {
    const look = event.target.checked ? "glass" : "solid";
    localStorage.setItem("vyr-style", look);
    applyStyle(look);
  });
  $("compression-toggle").addEventListener("change", (event) => {
    localStorage.setItem("vyr-compression", event.target.checked ? "true" : "false");
  });
}

// ---------------------------------------------------------------- about

/// The program's version, asked of the host once, in the about dialog.
export async function showAppVersion() {
  try {
    state.appVersion = await invoke("get_app_version");
  } catch (error) {
    console.error("获取系统版本号失败", error);
  }
  $("about-version").textContent = "版本 " + state.appVersion;
}

/// The maker's site opens in the system's browser; its address is the link's own
/// (the build writes it into index.html).
export function attachSiteLink() {
  const link = $("maker-site-link");
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    try {
      await invoke("plugin:opener|open_url", { url: link.getAttribute("href") });
    } catch (error) {
      console.error("无法打开链接:", error);
    }
  });
}
