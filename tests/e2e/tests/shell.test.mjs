// The frame of the page: settings, title bar, menu, dialogs, and the start without SketchUp.
import { test } from "node:test";
import assert from "node:assert/strict";
import { World, VERSION } from "../harness.mjs";

const storage = (page) =>
  page.evaluate(() => ({
    theme: localStorage.getItem("vyr-theme"),
    style: localStorage.getItem("vyr-style"),
    compression: localStorage.getItem("vyr-compression"),
  }));

const rootAttrs = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute("data-theme"),
    style: document.documentElement.getAttribute("data-style"),
    bg: getComputedStyle(document.body).getPropertyValue("--app-bg").trim(),
  }));

test("first start with empty storage is light and solid and stores the three defaults", async (t) => {
  const world = await World.create(t);
  // What the title bar would fade with while the page first draws its settings.
  await world.page.addInitScript(() =>
    document.addEventListener("DOMContentLoaded", () => {
      window.startFade = getComputedStyle(document.querySelector(".titlebar")).transitionDuration;
    }),
  );
  await world.open();
  const page = world.page;

  assert.equal(await page.title(), "澄岚·SketchUp环境同步工具");
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  assert.deepEqual(await storage(page), { theme: "light", style: "solid", compression: "false" });
  assert.deepEqual(await rootAttrs(page), { theme: "light", style: null, bg: "#eef1f5" });
  // Nothing fades in at the start; once the settings are drawn, the title bar fades again.
  assert.equal(await page.evaluate(() => window.startFade), "0s");
  await page.waitForSelector("html:not([data-starting])");
  assert.equal(await page.$eval(".titlebar", (e) => getComputedStyle(e).transitionDuration), "0.4s");
  assert.equal(await world.text("#theme-toggle-btn"), "切换至暗色 🌙");
  assert.equal(await page.isChecked("#glass-toggle"), false);
  assert.equal(await page.isChecked("#compression-toggle"), false);

  // Home is the one active panel; the version line is filled from the host.
  assert.deepEqual(await page.$$eval(".panel.active", (els) => els.map((e) => e.id)), ["panel-home"]);
  await world.expectText("#about-version", `版本 ${VERSION}`);
  // The title bar's own parts are the drag handles; its buttons are not.
  const handles = await page.$$eval("[data-drag-region]", (els) => els.map((e) => e.className));
  assert.deepEqual(handles, ["titlebar", "titlebar-left", "titlebar-logo", "titlebar-title"]);
  assert.deepEqual(world.pageErrors, []);
});

test("theme, glass and compression switches are stored and survive a reload", async (t) => {
  const world = await World.create(t);
  // The theme and style the page has when its body starts, before the first paint
  // and before main.js runs.
  await world.page.addInitScript(() => {
    new MutationObserver((changes, observer) => {
      if (!document.body) return;
      observer.disconnect();
      const root = document.documentElement;
      window.atFirstPaint = { theme: root.getAttribute("data-theme"), style: root.getAttribute("data-style") };
    }).observe(document, { childList: true, subtree: true });
  });
  await world.open();
  const page = world.page;

  // The settings dialog is reached through the title-bar menu.
  await page.click("#menu-btn");
  assert.equal(await page.isVisible("#title-menu"), true);
  await page.click("#menu-settings");
  assert.equal(await page.isVisible("#title-menu"), false, "a click on an entry closes the menu");
  assert.equal(await page.isVisible("#settings-modal"), true);

  await page.click("#theme-toggle-btn");
  await page.click("label:has(#glass-toggle)");
  await page.click("label:has(#compression-toggle)");
  assert.deepEqual(await storage(page), { theme: "dark", style: "glass", compression: "true" });
  assert.deepEqual(await rootAttrs(page), { theme: "dark", style: "glass", bg: "rgba(0, 0, 0, 0.6)" });
  assert.equal(await world.text("#theme-toggle-btn"), "切换至亮色 ☀️");

  await page.reload();
  await page.waitForFunction(() => window.switchPanel !== undefined);
  assert.deepEqual(await page.evaluate(() => window.atFirstPaint), { theme: "dark", style: "glass" });
  assert.deepEqual(await rootAttrs(page), { theme: "dark", style: "glass", bg: "rgba(0, 0, 0, 0.6)" });
  assert.equal(await world.text("#theme-toggle-btn"), "切换至亮色 ☀️");
  assert.equal(await page.isChecked("#glass-toggle"), true);
  assert.equal(await page.isChecked("#compression-toggle"), true);

  // Back to light and solid: the glass-on-light tokens give way to the plain light ones.
  await page.click("#menu-btn");
  await page.click("#menu-settings");
  await page.click("#theme-toggle-btn");
  assert.deepEqual(await rootAttrs(page), { theme: "light", style: "glass", bg: "rgba(255, 255, 255, 0.25)" });
  await page.click("label:has(#glass-toggle)");
  await page.click("[data-close-modal='settings-modal']");
  assert.equal(await page.isVisible("#settings-modal"), false);
  assert.deepEqual(await storage(page), { theme: "light", style: "solid", compression: "true" });
  assert.deepEqual(await rootAttrs(page), { theme: "light", style: null, bg: "#eef1f5" });
});

test("stored values outside the known ones are read as the text says", async (t) => {
  const world = await World.create(t);
  await world.page.addInitScript(() => {
    if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("vyr-theme", "sepia");
      localStorage.setItem("vyr-compression", "");
    }
  });
  await world.open();
  const page = world.page;
  const attrs = await rootAttrs(page);
  assert.equal(attrs.theme, "sepia");
  assert.equal(attrs.bg, "#111111", "an unknown theme keeps the dark tokens");
  assert.equal(await world.text("#theme-toggle-btn"), "切换至暗色 🌙");
  assert.equal(await page.isChecked("#compression-toggle"), false);
  assert.equal((await storage(page)).compression, "", "an empty compression value is left alone");
  await page.click("#menu-btn");
  await page.click("#menu-settings");
  await page.click("#theme-toggle-btn");
  assert.equal((await rootAttrs(page)).theme, "dark");
});

test("about dialog, site link, window buttons and menu behaviour", async (t) => {
  const world = await World.create(t);
  await world.open();
  const page = world.page;

  await page.click("#menu-btn");
  await page.click("#menu-about");
  assert.equal(await page.isVisible("#about-modal"), true);
  await world.expectText("#about-version", `版本 ${VERSION}`);
  const link = await world.text("#maker-site-link");
  assert.match(link, /^https:\/\//);
  await world.eventually(async () => {
    await page.click("#maker-site-link");
    assert.deepEqual(world.openedUrls, [link]);
  });
  assert.equal(new URL(page.url()).pathname, "/index.html", "the link never navigates the page");
  // The veil covers the title bar while a dialog is open.
  const covered = await page.evaluate(() => {
    const btn = document.getElementById("close-btn").getBoundingClientRect();
    return document.elementFromPoint(btn.x + btn.width / 2, btn.y + btn.height / 2).closest("#about-modal") !== null;
  });
  assert.equal(covered, true);
  await page.click("[data-close-modal='about-modal']");

  // A click on a selector opens its list and leaves the menu open; empty space closes both.
  await page.click("#home-backup-btn");
  await page.click("#menu-btn");
  await page.click("#su-version-display");
  assert.equal(await page.isVisible("#title-menu"), true);
  assert.equal(await page.isVisible("#su-version-dropdown"), true);
  await page.mouse.click(430, 660);
  assert.equal(await page.isVisible("#title-menu"), false);
  assert.equal(await page.isVisible("#su-version-dropdown"), false);

  await page.click("#minimize-btn");
  await page.click("#close-btn");
  // The theme's background the page gives the window at start is not a button's doing.
  await world.eventually(() =>
    assert.deepEqual(world.windowOps.filter((op) => op !== "setBackground"), ["minimize", "close"]));
});

test("without any SketchUp both panels say it must be installed and started once; both start buttons stay disabled", async (t) => {
  const world = await World.create(t);
  await world.open();
  const page = world.page;
  await world.expectText("#su-version-text", "未找到已安装的 SketchUp");
  assert.equal(await world.text("#restore-su-text"), "未找到已安装的 SketchUp");
  await page.click("#home-backup-btn");
  assert.equal(await page.isVisible("#backup-no-version"), true);
  assert.equal(await world.text("#backup-no-version"), "SketchUp 须先安装并至少启动一次，才会有可备份的环境。");
  await world.shootBothThemes("no-sketchup-backup.png");
  await page.evaluate(() => window.switchPanel("panel-restore"));
  assert.equal(await page.isVisible("#restore-no-version"), true);
  assert.equal(await world.text("#restore-no-version"), "SketchUp 须先安装并至少启动一次，才能恢复到它。");
  await world.shootBothThemes("no-sketchup-restore.png");
  assert.equal(await page.isDisabled("#start-backup-btn"), true);
  assert.equal(await page.isDisabled("#start-restore-btn"), true);
  assert.equal(await world.text("#val-plugins"), "无数据");
  assert.equal(await world.text("#val-size"), "0 MB");
  assert.equal(await world.text("#val-shortcuts"), "检测中...");
  assert.equal(await world.text("#val-env"), "检测中...");
  assert.equal(await page.$$eval("#su-version-dropdown > *", (els) => els.length), 0);
  assert.equal(world.callsOf("calculate_env_size").length, 0);
  assert.deepEqual(world.callsOf("detect_su_versions").map((c) => c.value), [[]]);
});

test("with SketchUp installed neither panel shows the note", async (t) => {
  const world = await World.create(t);
  await world.installVersion("2024");
  await world.open();
  await world.expectText("#su-version-text", "选择 SketchUp 版本...");
  await world.eventually(() => assert.equal(world.callsOf("detect_su_versions")[0]?.done, true));
  assert.deepEqual(world.callsOf("detect_su_versions")[0].value, ["2024"]);
  await world.page.click("#home-backup-btn");
  assert.equal(await world.page.isVisible("#backup-no-version"), false);
  await world.page.evaluate(() => window.switchPanel("panel-restore"));
  assert.equal(await world.page.isVisible("#restore-no-version"), false);
});
