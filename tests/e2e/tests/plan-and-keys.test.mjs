// The restore plan line, the restore-without-archive guard, the keyboard paths,
// disabled buttons and line breaking of Chinese text.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { readdir } from "node:fs/promises";
import { World } from "../harness.mjs";
import { installTwoVersions, makeV2, readZip } from "../fixtures.mjs";

async function chooseArchive(world, file) {
  world.answerOpen(file);
  const before = world.callsOf("read_backup_info").length;
  await world.page.click("#restore-file-display");
  await world.eventually(() => assert.equal(world.callsOf("read_backup_info")[before]?.done, true));
}

async function chooseTarget(world, version) {
  await world.page.click("#restore-su-display");
  await world.page.click(`#restore-su-dropdown >> text=SketchUp ${version}`);
}

/// With VEDO_SCREENSHOT_DIR set, saves the window's view with the plan line in sight.
async function shoot(world, name) {
  const dir = process.env.VEDO_SCREENSHOT_DIR;
  if (!dir) return;
  await world.page.$eval("#restore-plan", (e) => e.scrollIntoView({ block: "center" }));
  await world.settle();
  await world.page.screenshot({ path: path.join(dir, name) });
}

/// Waits for the answer of the n-th plan request (1-based) and for the line to show it.
async function planAnswered(world, n) {
  await world.eventually(() => assert.equal(world.callsOf("plan_restore")[n - 1]?.done, true));
  await world.eventually(async () => assert.notEqual(await world.text("#restore-plan"), "正在计算恢复计划..."));
  assert.equal(world.callsOf("plan_restore").length, n);
}

test("the restore panel shows the plan of the chosen archive and target, and changes nothing", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.installVersion("2023", { files: { "Plugins/tidewell_tools.rb": "# older\n", "Plugins/old_tool.rb": "# old\n" } });
  const archive = path.join(world.files, "from 2024.vyr");
  await makeV2(world, archive);
  const names = (await readZip(archive)).names;
  const plugins = names.filter((n) => n.startsWith("Plugins/") && !n.endsWith("/"));
  const templates = names.filter((n) => n.startsWith("Templates/") && !n.endsWith("/"));
  const styles = names.filter((n) => n.startsWith("Styles/") && !n.endsWith("/"));
  assert.ok(plugins.includes("Plugins/tidewell_tools.rb") && plugins.length > 2, names.join(","));
  const before2023 = (await readdir(path.join(world.roamingDir("2023"), "Plugins"))).sort();

  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  assert.equal(await page.isVisible("#restore-plan"), false);
  // Archive alone: no target yet, no plan.
  await chooseArchive(world, archive);
  assert.equal(world.callsOf("plan_restore").length, 0);
  assert.equal(await page.isVisible("#restore-plan"), false);

  await chooseTarget(world, "2023");
  await planAnswered(world, 1);
  assert.deepEqual(world.callsOf("plan_restore")[0].args,
    { filePath: archive, suVersion: "2023", restorePlugins: true, restoreShortcuts: true, restoreEnv: true });
  const sections = world.callsOf("plan_restore")[0].value.preference_sections.length;
  assert.ok(sections > 0);
  const warning = "档案来自较新的 SketchUp 2024，恢复到 SketchUp 2023 后部分插件或设置可能无法使用";
  assert.equal(await world.text("#restore-plan .plan-summary"),
    `将替换 插件 1 个文件，新增 ${plugins.length - 1} 个，删除 1 个；` +
    `模板 0 个文件，新增 ${templates.length} 个，删除 0 个；` +
    `样式 0 个文件，新增 ${styles.length} 个，删除 0 个；替换偏好设置 ${sections} 项`);
  assert.equal(await world.text("#restore-plan .plan-warn"), `⚠️ ${warning}`);
  assert.equal(await page.$eval("#restore-plan", (e) => e.classList.contains("warn")), true);
  // The line sits inside the details card, under the description.
  assert.equal(await page.$eval("#restore-plan", (e) => e.previousElementSibling.id), "info-desc");
  await shoot(world, "restore-plan-warning.png");

  // A switch change plans again: without preferences only the extensions remain.
  await page.click("label:has(#restore-env)");
  await planAnswered(world, 2);
  assert.equal(world.callsOf("plan_restore")[1].args.restoreEnv, false);
  assert.ok((await world.text("#restore-plan")).startsWith(`将替换 插件 1 个文件，新增 ${plugins.length - 1} 个，删除 1 个；替换偏好设置 `));

  // Into the archive's own version: everything is replaced, nothing is new, no warning.
  await chooseTarget(world, "2024");
  await planAnswered(world, 3);
  assert.ok((await world.text("#restore-plan")).startsWith(`将替换 插件 ${plugins.length} 个文件，新增 0 个，删除 0 个`));
  assert.equal(await page.$eval("#restore-plan", (e) => e.classList.contains("warn")), false);
  assert.equal(await page.$$eval("#restore-plan .plan-warn", (els) => els.length), 0);
  await shoot(world, "restore-plan.png");

  // Planning wrote nothing.
  assert.deepEqual((await readdir(path.join(world.roamingDir("2023"), "Plugins"))).sort(), before2023);
  assert.equal(world.callsOf("execute_restore").length, 0);
  assert.deepEqual(world.pageErrors, []);
});

test("a folder no restore claims is shown with a button that opens it, and the restore leaves it alone", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.installVersion("2023", {
    files: { "Plugins/mine.rb": "# mine\n", "Plugins_vyrbak_temp/installed_yesterday.rb": "# kept aside\n" },
  });
  const archive = path.join(world.files, "from 2024.vyr");
  await makeV2(world, archive);
  const leftover = path.join(world.roamingDir("2023"), "Plugins_vyrbak_temp");
  const pluginsBefore = (await readdir(path.join(world.roamingDir("2023"), "Plugins"))).sort();

  await world.open();
  const page = world.page;
  await page.click("#home-restore-btn");
  await chooseArchive(world, archive);
  await chooseTarget(world, "2023");
  await planAnswered(world, 1);
  const warnings = world.callsOf("plan_restore")[0].value.warnings.filter((w) => w.kind === "leftover");
  assert.equal(warnings.length, 1);
  assert.equal(warnings[0].path, leftover);
  assert.ok((await world.text("#restore-plan .plan-warn")).includes(
    "发现不属于任何进行中恢复的残留文件夹: " + leftover + "。"));
  assert.equal(await world.text("#restore-plan .plan-open"), "打开残留文件夹");
  await shoot(world, "restore-leftover.png");

  await page.click("#restore-plan .plan-open");
  await world.eventually(async () => assert.deepEqual(await world.toolCalls("explorer"), [["/select,", leftover]]));
  assert.deepEqual(world.callsOf("show_in_folder").map((c) => c.args), [{ path: leftover }]);
  // Nothing was put back, deleted or merged into.
  assert.deepEqual((await readdir(leftover)).sort(), ["installed_yesterday.rb"]);
  assert.deepEqual((await readdir(path.join(world.roamingDir("2023"), "Plugins"))).sort(), pluginsBefore);
  assert.deepEqual(world.pageErrors, []);
});

test("a plan that cannot be made says why on the line", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  const missing = path.join(world.files, "gone.vyr");
  await world.open();
  await world.page.click("#home-restore-btn");
  await chooseTarget(world, "2024");
  await chooseArchive(world, missing);
  await planAnswered(world, 1);
  const call = world.callsOf("plan_restore")[0];
  assert.equal(call.ok, false);
  assert.ok(call.error.startsWith("无法打开档案: "), call.error);
  assert.equal(await world.text("#restore-plan"), "无法预览恢复内容: " + call.error);
});

test("starting a restore without an archive asks for one, calls nothing and keeps the button", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;
  const button = "#start-restore-btn";
  await page.click("#home-restore-btn");
  await chooseTarget(world, "2023");
  // The library is listed when the panel opens; nothing else may be called.
  const others = () => world.calls.filter((c) => c.name !== "list_library");
  const callsBefore = others().length;
  await page.click(button);
  await world.eventually(() => assert.deepEqual(world.alerts, ["请先选择要恢复的备份文件 (.vyr)。"]));
  assert.equal(others().length, callsBefore, others().slice(callsBefore).map((c) => c.name).join(","));
  assert.deepEqual(world.dialogs, []);
  assert.equal(await world.text(button), "开始恢复环境");
  assert.equal(await page.isEnabled(button), true);
  assert.equal(await page.$eval(button, (e) => e.style.getPropertyValue("--progress") || "0%"), "0%");
  assert.equal(await page.evaluate(() => document.activeElement.id), "restore-file-display");
});

test("disabled start buttons are dimmed and don't move under the mouse", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;
  const button = "#start-restore-btn";
  await page.click("#home-restore-btn");
  await world.settle();
  const look = () => page.$eval(button, (e) => {
    const s = getComputedStyle(e);
    return { opacity: s.opacity, transform: s.transform, disabled: e.disabled };
  });
  await page.hover(button, { force: true });
  await page.waitForTimeout(400); // past the 0.15 s transition
  assert.deepEqual(await look(), { opacity: "0.4", transform: "none", disabled: true });

  await chooseTarget(world, "2023");
  await page.hover(button);
  await world.eventually(async () => {
    const now = await look();
    assert.equal(now.disabled, false);
    assert.equal(now.opacity, "0.9");
    assert.match(now.transform, /^matrix\(0\.98, 0, 0, 0\.98/);
  });
});

test("keyboard: version list, switches, menu, dialogs and Escape; focus is visible", async (t) => {
  const world = await World.create(t);
  await installTwoVersions(world);
  await world.open();
  const page = world.page;
  const active = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
  const outline = (selector) => page.$eval(selector, (e) => getComputedStyle(e).outlineStyle);

  // The home card from the keyboard.
  await page.focus("#home-restore-btn");
  await page.keyboard.press("Enter");
  await world.eventually(async () => assert.equal(await page.isVisible("#panel-restore"), true));
  await world.settle();

  // Tab reaches the archive field, then the version selector; each shows its focus.
  const tabTo = async (id) => {
    for (let i = 0; i < 25 && (await active()) !== id; i++) await page.keyboard.press("Tab");
    assert.equal(await active(), id);
  };
  await tabTo("restore-file-display");
  assert.equal(await outline("#restore-file-display"), "solid");
  await tabTo("restore-su-display");
  assert.equal(await outline("#restore-su-display"), "solid");

  // Enter opens the list on its first entry; the arrows move; Enter chooses.
  await page.keyboard.press("Enter");
  assert.equal(await page.isVisible("#restore-su-dropdown"), true);
  assert.equal(await page.$eval("#restore-su-display", (e) => e.getAttribute("aria-expanded")), "true");
  assert.equal(await active(), "SketchUp 2023");
  await page.keyboard.press("ArrowDown");
  assert.equal(await active(), "SketchUp 2024");
  await page.keyboard.press("ArrowDown"); // wraps around
  assert.equal(await active(), "SketchUp 2023");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Enter");
  assert.equal(await world.text("#restore-su-text"), "SketchUp 2024");
  assert.equal(await page.$eval("#restore-su-version", (e) => e.value), "2024");
  assert.equal(await page.isVisible("#restore-su-dropdown"), false);
  assert.equal(await active(), "restore-su-display");
  assert.equal(await page.isEnabled("#start-restore-btn"), true);

  // Reopened with Space, the list starts on the chosen entry; Escape closes it and keeps the choice.
  await page.keyboard.press(" ");
  assert.equal(await active(), "SketchUp 2024");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#restore-su-dropdown"), false);
  assert.equal(await active(), "restore-su-display");
  assert.equal(await world.text("#restore-su-text"), "SketchUp 2024");

  // Switches: Tab reaches them, Space and Enter toggle, the arrows move within the group.
  await tabTo("restore-plugins");
  assert.equal(await outline("label:has(#restore-plugins) .switch"), "solid");
  await page.keyboard.press(" ");
  assert.equal(await page.isChecked("#restore-plugins"), false);
  await page.keyboard.press("Enter");
  assert.equal(await page.isChecked("#restore-plugins"), true);
  await page.keyboard.press("ArrowRight");
  assert.equal(await active(), "restore-shortcuts");
  await page.keyboard.press(" ");
  assert.equal(await page.isChecked("#restore-shortcuts"), false);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft"); // wraps to the last one
  assert.equal(await active(), "restore-env");

  // The backup panel's list opens with the arrow too, and Escape closes it.
  await page.evaluate(() => window.switchPanel("panel-backup"));
  await page.focus("#su-version-display");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.isVisible("#su-version-dropdown"), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#su-version-dropdown"), false);

  // Title-bar menu from the keyboard, then the settings dialog; Escape closes each.
  await page.focus("#menu-btn");
  await page.keyboard.press("Enter");
  assert.equal(await page.isVisible("#title-menu"), true);
  assert.equal(await active(), "menu-settings");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#title-menu"), false);
  assert.equal(await active(), "menu-btn");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  assert.equal(await active(), "menu-about");
  await page.keyboard.press("Enter");
  assert.equal(await page.isVisible("#about-modal"), true);
  assert.equal(await page.evaluate(() => document.activeElement.closest(".modal")?.id), "about-modal");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#about-modal"), false);

  // The SketchUp-running dialog closes with Escape as well, and nothing restores.
  await page.evaluate(() => window.openModal("su-running-modal"));
  assert.equal(await page.evaluate(() => document.activeElement.closest(".modal")?.id), "su-running-modal");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#su-running-modal"), false);
  assert.equal(world.callsOf("execute_restore").length, 0);
  assert.deepEqual(world.pageErrors, []);
});

/// For each element: its lines (characters grouped by the top of their box, blanks left out).
function measureLines(selectors) {
  const out = {};
  for (const selector of selectors) {
    const element = document.querySelector(selector);
    const lines = new Map();
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/\s/.test(node.data[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        if (!rect) continue;
        const top = Math.round(rect.top);
        lines.set(top, (lines.get(top) ?? "") + node.data[i]);
      }
    }
    out[selector] = [...lines.entries()].sort((a, b) => a[0] - b[0]).map(([, text]) => text);
  }
  return out;
}

test("Chinese text never leaves one character alone on a line", async (t) => {
  const world = await World.create(t);
  await world.open();
  const page = world.page;
  const lone = (lines) => lines.length > 1 && lines.some((line) => [...line.replace(/[()（）。，]/g, "")].length <= 1);

  await page.evaluate(() => window.openModal("settings-modal"));
  const settings = await page.evaluate(measureLines, [
    "label:has(#compression-toggle) .switch-text", "label:has(#glass-toggle) .switch-text"]);
  // The long setting does wrap here, so the check below has something to check.
  assert.ok(settings["label:has(#compression-toggle) .switch-text"].length >= 2, JSON.stringify(settings));
  for (const [selector, lines] of Object.entries(settings)) assert.ok(!lone(lines), `${selector}: ${JSON.stringify(lines)}`);
  await page.evaluate(() => window.closeModal("settings-modal"));

  await page.evaluate(() => window.openModal("about-modal"));
  const about = await page.evaluate(measureLines, [".about-name", ".about-maker", ".about-version"]);
  for (const [selector, lines] of Object.entries(about)) assert.ok(!lone(lines), `${selector}: ${JSON.stringify(lines)}`);
  assert.equal(await world.text(".about-name"), "澄岚 SketchUp 环境同步工具");
  await page.evaluate(() => window.closeModal("about-modal"));

  await page.evaluate(() => window.openModal("su-running-modal"));
  const running = await page.evaluate(measureLines, [".modal-text"]);
  assert.ok(!lone(running[".modal-text"]), JSON.stringify(running));
});
