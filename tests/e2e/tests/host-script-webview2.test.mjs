// The window's own host script (src/host/host_script.js) as WebView2 runs it:
// its channel is chrome.webview.postMessage, here a stub that records what the
// page posts; the native side's answers and events are played back through
// the same global functions the shell calls.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { sharedBrowser } from "../harness.mjs";

const HOST_SCRIPT = fileURLToPath(new URL("../../../src/host/host_script.js", import.meta.url));
const ORIGIN = "https://vedo.localhost";
const PAGE = `<!doctype html><html><body>
  <header data-drag-region id="bar"><span id="title" data-drag-region>标题</span>
    <button id="min">-</button></header>
  <a id="blank" href="https://example.com/x?y=1" target="_blank">外部</a>
  <a id="plain" href="https://example.com/plain">同窗</a>
  <a id="file" href="file:///C:/windows/win.ini" target="_blank">文件</a>
</body></html>`;

async function open(t) {
  const context = await (await sharedBrowser()).newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  // The engine's own object, in place before the host script runs.
  await page.addInitScript(() => {
    window.__posted = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage: (m) => window.__posted.push(m) };
  });
  await page.addInitScript({ content: await readFile(HOST_SCRIPT, "utf8") });
  await page.route(`${ORIGIN}/**`, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: PAGE }));
  // Navigations away are the shell's business; here they just go nowhere.
  await page.route(/^https:\/\/example\.com\//, (route) => route.abort());
  await page.goto(`${ORIGIN}/index.html`);
  return page;
}

const posted = (page) => page.evaluate(() => window.__posted.map((m) => JSON.parse(m)));

test("calls go out as JSON text over chrome.webview and settle by their id", async (t) => {
  const page = await open(t);
  const result = page.evaluate(async () => {
    const a = window.vedoHost.invoke("get_app_version");
    const b = window.vedoHost.invoke("create_backup", { suVersion: "2024" });
    const c = window.vedoHost.dialog.save({ title: "保存" });
    // Out of order, as a worker thread's answer may come after a later call's.
    window.__vedoSettle(2, false, "备份失败");
    window.__vedoSettle(1, true, "1.0.0");
    window.__vedoSettle(3, true, null);
    window.__vedoSettle(1, true, "again");  // a second answer changes nothing
    return Promise.allSettled([a, b, c]);
  });
  assert.deepEqual(await result, [
    { status: "fulfilled", value: "1.0.0" },
    { status: "rejected", reason: "备份失败" },
    { status: "fulfilled", value: null },
  ]);
  const texts = await page.evaluate(() => window.__posted);
  assert.ok(texts.every((m) => typeof m === "string"), "each message is one JSON string");
  assert.deepEqual(await posted(page), [
    { id: 1, op: "invoke", name: "get_app_version", args: {} },
    { id: 2, op: "invoke", name: "create_backup", args: { suVersion: "2024" } },
    { id: 3, op: "dialog.save", options: { title: "保存" } },
  ]);
});

test("events from the host reach the listeners registered with on, until removed", async (t) => {
  const page = await open(t);
  const seen = await page.evaluate(() => {
    const got = [];
    const off = window.vedoHost.on("progress", (d) => got.push(["a", d]));
    window.vedoHost.on("progress", (d) => got.push(["b", d]));
    window.vedoHost.on("other", (d) => got.push(["other", d]));
    window.__vedoEmit("progress", { done: 1, total: 3 });
    off();
    window.__vedoEmit("progress", { done: 2, total: 3 });
    window.__vedoEmit("nobody", 1);
    return got;
  });
  assert.deepEqual(seen, [
    ["a", { done: 1, total: 3 }],
    ["b", { done: 1, total: 3 }],
    ["b", { done: 2, total: 3 }],
  ]);
  assert.equal(await page.evaluate(() => {
    try { window.vedoHost.on("x", 1); return "accepted"; } catch (e) { return e.name; }
  }), "TypeError");
});

test("only a press on a marked element itself asks to drag", async (t) => {
  const page = await open(t);
  await page.click("#min");
  await page.click("#title");
  await page.dispatchEvent("#bar", "mousedown", { button: 0, detail: 1 });
  await page.dispatchEvent("#bar", "mousedown", { button: 2, detail: 1 });
  assert.deepEqual((await posted(page)).map((m) => m.op),
                   ["window.startDragging", "window.startDragging"]);
});

test("new-context links go to the opener, other links and schemes don't", async (t) => {
  const page = await open(t);
  await page.click("#blank");
  await page.click("#plain", { modifiers: ["Control"] });
  await page.click("#file");
  assert.deepEqual(await posted(page), [
    { id: 1, op: "invoke", name: "plugin:opener|open_url", args: { url: "https://example.com/x?y=1" } },
    { id: 2, op: "invoke", name: "plugin:opener|open_url", args: { url: "https://example.com/plain" } },
  ]);
});

test("set-size carries whether the window keeps its centre", async (t) => {
  const page = await open(t);
  await page.evaluate(() => {
    window.vedoHost.window.setSize(720, 580, { center: true });
    window.vedoHost.window.setSize(860, 685);
    window.vedoHost.window.setSize(860, 685, { center: "yes" });
  });
  assert.deepEqual((await posted(page)).map(({ id, ...rest }) => rest), [
    { op: "window.setSize", width: 720, height: 580, center: true },
    { op: "window.setSize", width: 860, height: 685, center: false },
    { op: "window.setSize", width: 860, height: 685, center: true },
  ]);
});
