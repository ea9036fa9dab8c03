// Runs the built page in headless Chromium with a window.vedoHost that answers every
// command through `vyr invoke` against a throw-away SketchUp profile, so the page is
// tested against the real commands. Dialogs, the command line and message boxes are
// answered or recorded by the test.
import { execFile, spawn } from "node:child_process";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { mkdtemp, mkdir, readFile, rm, writeFile, chmod, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

// import.meta.dirname only exists from Node 20.11; Debian 12 has Node 18.
const HERE = path.dirname(fileURLToPath(import.meta.url));
export const BUILD = path.resolve(process.env.VEDO_BUILD_DIR || path.join(HERE, "../../build"));
export const VYR = path.join(BUILD, "bin", "vyr");
const PAGE_DIR = path.join(BUILD, "page");
const CHROMIUM = process.env.VEDO_CHROMIUM || "/usr/bin/chromium";
export const PROGRAM = "C:\\Program Files\\VedoZerud\\vedozerud.exe";
// The page's dates are local; both sides of a test use the same zone.
export const TIME_ZONE = "Asia/Shanghai";
/// The name this computer goes by in the library (the archives' names carry it).
export const COMPUTER = "OFFICE-PC";
/// The program's version as the build wrote it (from CMake's project version).
export const VERSION = readFileSync(path.join(BUILD, "generated", "vedo", "version.h"), "utf8")
  .match(/kVersion = "([^"]+)"/)[1];

const FAKE_TOOL = `#!/bin/sh
# Records its arguments (unit separator between, record separator after) and answers as told.
tool=$(basename "$0")
{ for a in "$@"; do printf '%s\\037' "$a"; done; printf '\\036'; } >> "$VEDO_FAKE_STATE/$tool.calls"
if [ -f "$VEDO_FAKE_STATE/$tool.out" ]; then cat "$VEDO_FAKE_STATE/$tool.out"; fi
# A test may let one tool change what another answers next (taskkill ending SketchUp).
if [ -f "$VEDO_FAKE_STATE/$tool.after" ]; then . "$VEDO_FAKE_STATE/$tool.after"; fi
code=0
if [ -f "$VEDO_FAKE_STATE/$tool.code" ]; then code=$(cat "$VEDO_FAKE_STATE/$tool.code"); fi
exit "$code"
`;

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

let serverPromise = null;
let browserPromise = null;

/// One Chromium for the whole test file, started with its first test and ended after its
/// last; each test gets a fresh context of its own (storage, cookies, bindings).
export function sharedBrowser() {
  browserPromise ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return browserPromise;
}

after(async () => {
  if (browserPromise) await (await browserPromise).close();
});

/// One static server over the page folder for the whole test file.
function pageServer() {
  serverPromise ??= new Promise((resolve, reject) => {
    const server = createServer(async (req, res) => {
      try {
        let name = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
        if (name === "/") name = "/index.html";
        const file = path.join(PAGE_DIR, path.normalize(name));
        if (!file.startsWith(PAGE_DIR + path.sep)) throw new Error("outside");
        const body = await readFile(file);
        res.writeHead(200, { "content-type": MIME[path.extname(file)] || "application/octet-stream" });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
    });
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      server.unref();
      resolve(`http://127.0.0.1:${server.address().port}`);
    });
  });
  return serverPromise;
}

// The page-side host object, put in place before main.js runs.
function hostInitScript() {
  // Names of the calls whose answers the page has received, for tests that must know
  // the page went on (a fake clock gives no other sign).
  window.__vedoReplies = [];
  const call = async (kind, name, args) => {
    const reply = await window.__vedoHostCall(kind, name, args ?? {});
    window.__vedoReplies.push(name);
    if (reply.ok) return reply.value;
    throw reply.error;
  };
  // Events the host sends on its own, as the shell's host object delivers them.
  const listeners = new Map();
  window.__vedoEmit = (name, detail) => {
    for (const listener of [...(listeners.get(name) || [])]) listener(detail);
  };
  window.vedoHost = {
    on: (name, listener) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(listener);
      return () => listeners.get(name).delete(listener);
    },
    invoke: (name, args = {}) => call("invoke", name, args),
    dialog: {
      save: (options) => call("dialog", "save", options),
      open: (options) => call("dialog", "open", options),
      message: (text, kind = "info") => call("message", kind, { text: String(text) }),
    },
    window: {
      minimize: () => call("window", "minimize", {}),
      close: () => call("window", "close", {}),
      setSize: (width, height, options) => call("window", "setSize", { width, height, options: options ?? null }),
      startDragging: () => call("window", "startDragging", {}),
      toggleMaximize: () => call("window", "toggleMaximize", {}),
      setBackground: (color) => call("window", "setBackground", { color }),
      // As the window's traits script says; a test may take the backdrop away.
      get backdrop() {
        return window.__vedoTestBackdrop !== false;
      },
    },
  };
  // Like the shell's native message box: shown, recorded, never blocking.
  window.alert = (text) => {
    window.__vedoHostCall("alert", "alert", { text: String(text) });
  };
}

function runVyr(name, args, env) {
  return new Promise((resolve) => {
    execFile(VYR, ["invoke", name, JSON.stringify(args)], { env, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      const code = error ? error.code : 0;
      resolve({ code, stdout, stderr });
    });
  });
}

/// Runs a command with its events on: each event line of standard error goes to
/// `onEvent(name, detail)` as it comes, the rest is kept as the error text.
function runVyrWithEvents(name, args, env, intervalMs, onEvent) {
  return new Promise((resolve) => {
    const child = spawn(VYR, ["invoke", "--events", "--event-interval", String(intervalMs), name, JSON.stringify(args)], { env });
    let stdout = "";
    let stderr = "";
    let pending = "";
    child.stdout.setEncoding("utf8").on("data", (text) => (stdout += text));
    child.stderr.setEncoding("utf8").on("data", (text) => {
      pending += text;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        let event = null;
        try {
          event = JSON.parse(line);
        } catch {
          // not an event line
        }
        if (event && typeof event.event === "string") onEvent(event.event, event.detail);
        else stderr += line + "\n";
      }
    });
    child.on("close", (code) => resolve({ code: code ?? 1, stdout, stderr: stderr + pending }));
  });
}

/// A test's world: profile, fake tools, browser page and the record of what the page did.
export class World {
  static async create(t) {
    const world = new World();
    await world.#init();
    t.after(() => world.close());
    return world;
  }

  calls = []; // {name, args, ok, value}
  alerts = []; // the text of every alert and every box of the window's own
  messages = []; // {kind, text}: the window's own boxes ("error" or "info")
  /// False: the window says no system backdrop shows through the page.
  backdrop = true;
  dialogs = []; // {kind, options}
  setSizes = [];
  setSizeOptions = []; // what each set-size request asked beyond the size
  windowOps = [];
  backgrounds = []; // the colours the page gave the window to paint before it draws
  openedUrls = [];
  consoleErrors = [];
  pageErrors = [];
  cliArgs = [PROGRAM];
  events = []; // {name, detail}, as delivered to the page
  /// Least time between two progress events of a command (the window's throttle by default).
  eventIntervalMs = 200;
  /// Called after each event reached the page, before the next one is delivered.
  onEvent = null;
  #eventQueue = Promise.resolve();
  #answers = { save: [], open: [] };
  #holds = new Map();
  #failures = new Map();
  #replies = new Map();
  #running = new Set(); // vyr invoke runs not yet ended

  async #init() {
    this.root = await mkdtemp(path.join(tmpdir(), "vedo-e2e-"));
    this.roaming = path.join(this.root, "Roaming");
    this.local = path.join(this.root, "Local");
    this.bin = path.join(this.root, "bin");
    this.state = path.join(this.root, "state");
    this.files = path.join(this.root, "files");
    // The user's own folders: the library's default lies in its documents folder, the
    // scheduler's units under its configuration.
    this.home = path.join(this.root, "home");
    this.library = path.join(this.home, "Documents", "澄岚 SketchUp 备份");
    for (const dir of [this.roaming, this.local, this.bin, this.state, this.files, this.home]) await mkdir(dir, { recursive: true });
    for (const tool of ["tasklist", "taskkill", "explorer", "curl", "systemctl"]) {
      const file = path.join(this.bin, tool);
      await writeFile(file, FAKE_TOOL);
      await chmod(file, 0o755);
    }
    this.env = {
      ...process.env,
      APPDATA: this.roaming,
      LOCALAPPDATA: this.local,
      PATH: `${this.bin}:${process.env.PATH}`,
      VEDO_FAKE_STATE: this.state,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, ".config"),
      XDG_STATE_HOME: path.join(this.home, ".local", "state"),
      VEDO_COMPUTER_NAME: COMPUTER,
      TZ: TIME_ZONE,
      TMPDIR: path.join(this.root, "tmp"),
    };
    await mkdir(this.env.TMPDIR);
    const browser = await sharedBrowser();
    this.context = await browser.newContext({
      viewport: { width: 860, height: 685 },
      timezoneId: TIME_ZONE,
      locale: "zh-CN",
    });
    await this.context.exposeBinding("__vedoHostCall", (source, kind, name, args) => this.#answer(kind, name, args));
    await this.context.addInitScript(hostInitScript);
    this.page = await this.context.newPage();
    this.page.on("console", (msg) => {
      if (msg.type() === "error") this.consoleErrors.push(msg.text());
    });
    this.page.on("pageerror", (error) => this.pageErrors.push(String(error)));
    this.url = await pageServer();
  }

  async close() {
    await this.context?.close().catch(() => {});
    // A command the page started and never awaited (a plan, a refresh) may
    // still be running its fake tools in the world's folders.
    await Promise.allSettled([...this.#running]);
    await rm(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }

  async #answer(kind, name, args) {
    try {
      if (kind === "alert") {
        this.alerts.push(args.text);
        return { ok: true, value: null };
      }
      if (kind === "message") {
        this.alerts.push(args.text);
        this.messages.push({ kind: name, text: args.text });
        return { ok: true, value: null };
      }
      if (kind === "dialog") {
        this.dialogs.push({ kind: name, options: args });
        const next = this.#answers[name].shift();
        return { ok: true, value: next === undefined ? null : next };
      }
      if (kind === "window") {
        this.windowOps.push(name);
        if (name === "setBackground") this.backgrounds.push(args.color);
        if (name === "setSize") {
          this.setSizes.push([args.width, args.height]);
          this.setSizeOptions.push(args.options);
          await this.page.setViewportSize({ width: args.width, height: args.height });
        }
        return { ok: true, value: null };
      }
      return await this.#invoke(name, args);
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  }

  async #invoke(name, args) {
    const record = { name, args, done: false };
    this.calls.push(record);
    const hold = this.#holds.get(name);
    if (hold) {
      this.#holds.delete(name);
      await hold;
    }
    let reply;
    if (this.#failures.has(name)) {
      reply = { ok: false, error: this.#failures.get(name) };
    } else if (this.#replies.has(name)) {
      reply = { ok: true, value: this.#replies.get(name) };
    } else if (name === "get_cli_args") {
      reply = { ok: true, value: this.cliArgs };
    } else if (name === "plugin:opener|open_url") {
      this.openedUrls.push(args.url);
      reply = { ok: true, value: null };
    } else {
      // Events reach the page in order, all of them before the command's answer.
      const running = runVyrWithEvents(name, args, this.env, this.eventIntervalMs, (event, detail) => {
        this.#eventQueue = this.#eventQueue.then(async () => {
          this.events.push({ name: event, detail });
          await this.page.evaluate(([n, d]) => window.__vedoEmit(n, d), [event, detail]).catch(() => {});
          if (this.onEvent) await this.onEvent(event, detail);
        });
      });
      this.#running.add(running);
      const run = await running.finally(() => this.#running.delete(running));
      await this.#eventQueue;
      if (run.code === 0) reply = { ok: true, value: JSON.parse(run.stdout) };
      else if (run.code === 1) reply = { ok: false, error: JSON.parse(run.stdout) };
      else reply = { ok: false, error: `vyr invoke ${name} exited with ${run.code}: ${run.stderr}` };
    }
    Object.assign(record, reply, { done: true });
    return reply;
  }

  // ------------------------------------------------------------ what the test controls

  /// The next save (or open) dialog returns `value` (null = cancelled).
  answerSave(value) {
    this.#answers.save.push(value);
  }
  answerOpen(value) {
    this.#answers.open.push(value);
  }

  /// Holds the next call of `name` until the returned function is called.
  hold(name) {
    let release;
    this.#holds.set(name, new Promise((resolve) => (release = resolve)));
    return () => release();
  }

  /// Every later call of `name` fails with `message`, for failures the real commands
  /// cannot be brought to on this machine.
  failCommand(name, message) {
    this.#failures.set(name, message);
  }

  /// Every later call of `name` answers `value`, for states only a long-lived
  /// window reaches (a task that runs while its page reloads).
  answerCommand(name, value) {
    this.#replies.set(name, value);
  }

  /// An event from the host, as the window's shell sends it.
  async emit(name, detail) {
    await this.page.evaluate(([n, d]) => window.__vedoEmit(n, d), [name, detail]);
  }

  /// Waits until the page's animations (panel fade-in) have settled: finished, or
  /// cancelled by a later change (a transition that starts over rejects its promise).
  async settle() {
    await this.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  }

  /// With VEDO_SCREENSHOT_DIR set (the docs' pictures), saves the window's view in the
  /// light theme as `name` and in the dark theme as `name` with "-dark" before ".png";
  /// the page's own theme comes back afterwards. Without it, does nothing.
  async shootBothThemes(name) {
    const dir = process.env.VEDO_SCREENSHOT_DIR;
    if (!dir) return;
    const page = this.page;
    const theme = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    for (const [look, file] of [["light", name], ["dark", name.replace(/\.png$/, "-dark.png")]]) {
      await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), look);
      await page.waitForTimeout(450); // past the 0.4 s colour transition
      await this.settle();
      await page.screenshot({ path: path.join(dir, file) });
    }
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
  }

  /// What a fake system tool prints and returns from now on.
  async setTool(tool, { output, code, after }) {
    if (output !== undefined) await writeFile(path.join(this.state, `${tool}.out`), output);
    if (after !== undefined) await writeFile(path.join(this.state, `${tool}.after`), after);
    if (code !== undefined) await writeFile(path.join(this.state, `${tool}.code`), String(code));
  }

  /// The argument lists a fake tool was started with, oldest first.
  async toolCalls(tool) {
    let text;
    try {
      text = await readFile(path.join(this.state, `${tool}.calls`), "utf8");
    } catch {
      return [];
    }
    return text
      .split("\x1e")
      .slice(0, -1)
      .map((call) => call.split("\x1f").slice(0, -1));
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name);
  }

  /// Installs a SketchUp version: the Roaming folder with its files (relative path -> text)
  /// and the two preference files.
  async installVersion(version, { files = {}, shared, priv } = {}) {
    const roaming = this.roamingDir(version);
    const local = this.localDir(version);
    await mkdir(path.join(roaming, "Plugins"), { recursive: true });
    await mkdir(local, { recursive: true });
    const sharedPrefs = shared ?? { "Windows Only": { Settings: { Num_Shortcuts: 0 } } };
    await writeFile(path.join(roaming, "SharedPreferences.json"),
      typeof sharedPrefs === "string" ? sharedPrefs : JSON.stringify(sharedPrefs, null, 2));
    const privPrefs = priv ?? {};
    await writeFile(path.join(local, "PrivatePreferences.json"),
      typeof privPrefs === "string" ? privPrefs : JSON.stringify(privPrefs, null, 2));
    for (const [rel, content] of Object.entries(files)) {
      const file = path.join(roaming, rel);
      await mkdir(path.dirname(file), { recursive: true });
      await writeFile(file, content);
    }
  }

  roamingDir(version) {
    return path.join(this.roaming, "SketchUp", `SketchUp ${version}`, "SketchUp");
  }
  localDir(version) {
    return path.join(this.local, "SketchUp", `SketchUp ${version}`, "SketchUp");
  }

  /// Runs a command directly (fixtures), failing the test on a command failure.
  async vyr(name, args) {
    const run = await runVyr(name, args, this.env);
    assert.equal(run.code, 0, `vyr invoke ${name}: ${run.stdout}${run.stderr}`);
    return JSON.parse(run.stdout);
  }

  // ------------------------------------------------------------ page helpers

  async open() {
    if (!this.backdrop) await this.page.addInitScript(() => { window.__vedoTestBackdrop = false; });
    await this.page.goto(`${this.url}/index.html`);
    await this.page.waitForFunction(() => window.switchPanel !== undefined);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  /// Retries `check` until it passes or a generous deadline ends (the page is asynchronous).
  async eventually(check, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        return await check();
      } catch (error) {
        if (Date.now() > end) throw error;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  }

  async expectText(selector, expected) {
    await this.eventually(async () => assert.equal(await this.text(selector), expected, selector));
  }
}

export async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}
