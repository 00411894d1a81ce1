// End-to-end harness: the test build of the desktop program (zelvo_automation) in a real window,
// driven through WebKitGTK's WebDriver, on a temporary data folder of its own.
//
// How to add a test:
//   1. Create ui/e2e/<topic>.e2e.ts. CTest runs every such file (tests/ui/CMakeLists.txt, under
//      Xvfb, one file after the other, in both builds). By hand, from a build folder:
//        ctest -R UiEndToEnd --output-on-failure
//   2. In it:
//        let app: E2EApp;
//        beforeAll(async () => { app = await startApp(); }, 120_000);
//        afterAll(() => app?.close());
//      startApp() starts the WebDriver and the program on an empty temporary library and waits
//      for the home page. Put audio files into app.music (writeBeatWav, writeBrokenWav), import
//      them with app.invoke("import_music_folder", { path: app.music }) and call app.reload() so
//      the page loads the library afresh (or drive the import page itself).
//   3. Dialog answers: app.answers({ "plugin:dialog|open": "/some/folder",
//      "plugin:dialog|confirm": true, "plugin:dialog|message": null }) before the click; a dialog
//      command without an answer would open a real dialog and hang the test. app.watchDialogs()
//      then app.dialogs() give the texts the page passed to alert and confirm.
//   4. Find and act: app.find(css) / app.findAll(css) / app.findByText(css, text), el.click(),
//      el.type(text), el.text(), app.waitFor(async () => ...). app.exec(script, ...args) runs
//      script in the page and returns its value.
//   5. app.screenshot("name") writes <build>/tests/ui/e2e/name.png; look at them.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { decodeTrackTable, isTrackTableAnswer } from "../src/trackTable";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
/** An element as the WebDriver names it. */
type ElementRef = Record<typeof ELEMENT_KEY, string>;
export const KEYS = { arrowLeft: "\uE012", arrowRight: "\uE014", backspace: "\uE003" };

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (CTest sets it; see tests/ui/CMakeLists.txt)`);
  return value;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

class WebDriverError extends Error {}

// How long the page may take to answer one script, and the WebDriver one request: bounds that fit
// a loaded two-core machine, well inside CTest's timeout, so a wait that never ends fails with
// what was seen.
const SCRIPT_MS = 45_000;
const REQUEST_MS = SCRIPT_MS + 15_000;

class Wire {
  constructor(private readonly base: string) {}

  async send<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    timeoutMs = REQUEST_MS,
  ): Promise<T> {
    let response: Response;
    try {
      response = await fetch(this.base + path, {
        method,
        headers: body === undefined ? undefined : { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (error) {
      throw new WebDriverError(`${method} ${path}: no answer from the WebDriver (${error})`);
    }
    const json = (await response.json()) as { value: T };
    if (!response.ok) {
      throw new WebDriverError(
        `${method} ${path}: ${response.status} ${JSON.stringify(json.value)}`,
      );
    }
    return json.value;
  }
}

export class Element {
  constructor(
    private readonly app: E2EApp,
    readonly id: string,
  ) {}

  private path(rest = "") {
    return `/element/${this.id}${rest}`;
  }

  async click(): Promise<void> {
    await this.app.session("POST", this.path("/click"), {});
  }

  async type(text: string): Promise<void> {
    await this.app.session("POST", this.path("/value"), { text });
  }

  async text(): Promise<string> {
    return this.app.session<string>("GET", this.path("/text"));
  }

  async attribute(name: string): Promise<string | null> {
    return this.app.session<string | null>(
      "GET",
      this.path(`/attribute/${encodeURIComponent(name)}`),
    );
  }

  async property(name: string): Promise<unknown> {
    return this.app.session("GET", this.path(`/property/${encodeURIComponent(name)}`));
  }

  async find(css: string): Promise<Element> {
    const found = await this.app.session<ElementRef>("POST", this.path("/element"), {
      using: "css selector",
      value: css,
    });
    return new Element(this.app, found[ELEMENT_KEY]);
  }

  async findAll(css: string): Promise<Element[]> {
    const found = await this.app.session<ElementRef[]>("POST", this.path("/elements"), {
      using: "css selector",
      value: css,
    });
    return found.map((f) => new Element(this.app, f[ELEMENT_KEY]));
  }

  /** The element as a script argument. */
  get ref(): Record<string, string> {
    return { [ELEMENT_KEY]: this.id };
  }
}

export interface StartOptions {
  /** Window size; the default fits the sidebar and the track table. */
  width?: number;
  height?: number;
}

export class E2EApp {
  /** Temporary folder of this run: data/, music/, answers.json. */
  readonly work: string;
  /** A folder for the run's audio files. */
  readonly music: string;
  /** Where screenshots go (the build folder). */
  readonly out: string;
  private sessionPath = "";
  private driver: ChildProcess | null = null;
  private wire: Wire | null = null;
  /** The last lines the program and the WebDriver wrote (the page's console among them). */
  private readonly output: string[] = [];

  constructor() {
    this.work = mkdtempSync(join(tmpdir(), "zelvo-e2e-"));
    this.music = join(this.work, "music");
    this.out = process.env.ZELVO_E2E_OUT ?? join(this.work, "shots");
    mkdirSync(join(this.work, "data"), { recursive: true });
    mkdirSync(this.music, { recursive: true });
    mkdirSync(this.out, { recursive: true });
    // The WebDriver's clicks reach the window with no time of their own: the web view stamps each
    // when it handles it, after the page has handled the one before. A page slow to draw the
    // first click of a double or triple click (the largest windows on a busy machine) would have
    // it split into single clicks, as a pointer's clicks, stamped when pressed, never are: the
    // double-click time of the test's display settings is made long enough for that.
    mkdirSync(join(this.work, "config", "gtk-3.0"), { recursive: true });
    writeFileSync(
      join(this.work, "config", "gtk-3.0", "settings.ini"),
      "[Settings]\ngtk-double-click-time=1500\n",
    );
    this.answers({});
  }

  async start(options: StartOptions = {}): Promise<void> {
    const port = await freePort();
    const env = {
      ...process.env,
      XDG_DATA_HOME: join(this.work, "data"),
      XDG_CACHE_HOME: join(this.work, "cache"),
      XDG_CONFIG_HOME: join(this.work, "config"),
      ZELVO_TEST_DIALOG_ANSWERS: join(this.work, "answers.json"),
    };
    // The program's own output comes through the WebDriver's: its standard error (sanitizer
    // reports and the page's console among it) is passed on; both streams' last lines are kept
    // for the report of a failed wait.
    // A test process that is killed takes the WebDriver along (a parent-death signal, which
    // Node cannot set itself), and the WebDriver's end takes the program.
    this.driver = spawn(
      "setpriv",
      ["--pdeathsig", "TERM", "--", required("ZELVO_WEBDRIVER"), `--port=${port}`],
      { env, stdio: ["ignore", "pipe", "pipe"] },
    );
    const keep = (chunk: string) => {
      this.output.push(...chunk.split("\n").filter((line) => line !== ""));
      this.output.splice(0, Math.max(0, this.output.length - 60));
    };
    this.driver.stdout?.setEncoding("utf8").on("data", keep);
    this.driver.stderr?.setEncoding("utf8").on("data", (chunk: string) => {
      process.stderr.write(chunk);
      keep(chunk);
    });
    this.wire = new Wire(`http://127.0.0.1:${port}`);
    for (let i = 0; ; i += 1) {
      try {
        await this.wire.send("GET", "/status");
        break;
      } catch (error) {
        if (i > 300) throw new Error(`the WebDriver did not start: ${error}`);
        await sleep(100);
      }
    }
    const created = await this.wire.send<{ sessionId: string }>("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: required("ZELVO_AUTOMATION_BIN"), args: [] },
        },
      },
    });
    this.sessionPath = `/session/${created.sessionId}`;
    await this.session("POST", "/timeouts", { script: SCRIPT_MS, implicit: 0 });
    await this.session("POST", "/window/rect", {
      width: options.width ?? 1440,
      height: options.height ?? 900,
    }).catch(() => {});
    await this.waitForHome();
  }

  /** One WebDriver call within the session; T is the shape of the answer's value. A call the
   * WebDriver cannot answer (no answer, an unknown error such as a crashed or hung page) fails
   * with what the window showed. */
  async session<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    if (!this.wire) throw new Error("not started");
    try {
      return await this.wire.send<T>(method, this.sessionPath + path, body);
    } catch (error) {
      const message = String(error);
      if (!/no answer from the WebDriver|unknown error|session deleted/.test(message)) throw error;
      throw new WebDriverError(`${message}\n${await this.seen()}`);
    }
  }

  /** What the window showed: the page's address, the processes under the WebDriver with their
   * states, and the last lines of the program's output. */
  async seen(): Promise<string> {
    let address: string;
    try {
      address = JSON.stringify(
        await this.wire?.send("GET", this.sessionPath + "/url", undefined, 5_000),
      );
    } catch (error) {
      address = `(unknown: ${error})`;
    }
    return [
      `page address: ${address}`,
      `processes:\n${this.processes()}`,
      `last output of the program:\n${this.output.join("\n")}`,
    ].join("\n");
  }

  private processes(): string {
    const root = this.driver?.pid;
    if (root === undefined) return "(no WebDriver)";
    try {
      const rows = execFileSync("ps", ["-e", "-o", "pid=,ppid=,stat=,etime=,wchan:24=,args="], {
        encoding: "utf8",
      })
        .split("\n")
        .map((line) => line.trim().split(/\s+/))
        .filter((fields) => fields.length > 5);
      const under = new Set([String(root)]);
      for (let grew = true; grew;) {
        grew = false;
        for (const [pid, ppid] of rows) {
          if (under.has(ppid) && !under.has(pid)) {
            under.add(pid);
            grew = true;
          }
        }
      }
      return rows
        .filter(([pid]) => under.has(pid))
        .map((fields) => fields.join(" "))
        .join("\n");
    } catch (error) {
      return `(ps failed: ${error})`;
    }
  }

  /** Ends the session (the program closes its window) and the WebDriver; removes the folder. */
  async close(): Promise<void> {
    if (this.wire && this.sessionPath)
      await this.wire.send("DELETE", this.sessionPath).catch(() => {});
    const driver = this.driver;
    if (driver && driver.exitCode === null) {
      const exited = new Promise((resolve) => driver.once("exit", resolve));
      driver.kill("SIGTERM");
      await Promise.race([exited, sleep(5000)]);
    }
    // The program may still be writing its caches for a moment after its window closed.
    try {
      rmSync(this.work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.warn(`could not remove ${this.work}: ${error}`);
    }
  }

  /** Answers of the dialog commands, read by the test build at every call. */
  answers(map: Record<string, unknown>): void {
    writeFileSync(join(this.work, "answers.json"), JSON.stringify(map));
  }

  /** Runs `script` (a function body; `arguments` holds args) in the page. */
  exec<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.session<T>("POST", "/execute/sync", { script, args });
  }

  /** Calls a command through the page's bridge: { ok: answer } or { err: text }; T is the
   * answer's shape. A track list sent as a table is decoded as the page's bridge module does. */
  async invoke<T = unknown>(
    cmd: string,
    args: Record<string, unknown> = {},
  ): Promise<{ ok?: T; err?: string }> {
    const answer = await this.session<{ ok?: unknown; err?: string }>("POST", "/execute/async", {
      script:
        "const done = arguments[arguments.length - 1];" +
        "window.__ZELVO__.invoke(arguments[0], arguments[1]).then(" +
        "(v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }));",
      args: [cmd, args],
    });
    if (isTrackTableAnswer(answer.ok)) return { ok: decodeTrackTable(answer.ok.trackTable) as T };
    return answer as { ok?: T; err?: string };
  }

  /** Analyses the tracks, stores the smart sort's suggestions and loads the page afresh, so that
   * set phases and ANALYZED ✓ buttons stand among the rows. */
  async analyseAndSort(trackIds: number[]): Promise<void> {
    for (const trackId of trackIds) {
      const answer = await this.invoke("analyse_track", { trackId });
      if (answer.err !== undefined) throw new Error(`analyse_track ${trackId}: ${answer.err}`);
    }
    const preview = (await this.invoke("smart_sort_preview")).ok as { track_id: number }[];
    await this.invoke("apply_smart_sort", { trackIds: preview.map((p) => p.track_id) });
    await this.reload();
  }

  /** Loads the interface page afresh: App starts again and loads the library. */
  async reload(): Promise<void> {
    await this.session("POST", "/url", { url: "zelvo://localhost/index.html" });
    await this.waitForHome();
  }

  private async waitForHome(): Promise<void> {
    await this.waitFor(() =>
      this.exec<boolean>("return !!document.querySelector('main.page-content h1');"),
    );
    // The start-up load has answered once the hero line is drawn from it; give it a moment.
    await sleep(300);
  }

  async find(css: string): Promise<Element> {
    const found = await this.session<ElementRef>("POST", "/element", {
      using: "css selector",
      value: css,
    });
    return new Element(this, found[ELEMENT_KEY]);
  }

  async findAll(css: string): Promise<Element[]> {
    const found = await this.session<ElementRef[]>("POST", "/elements", {
      using: "css selector",
      value: css,
    });
    return found.map((f) => new Element(this, f[ELEMENT_KEY]));
  }

  /** The first element matching css whose text (trimmed) equals text, waiting for it. */
  async findByText(css: string, text: string, timeoutMs = 20_000): Promise<Element> {
    return this.waitFor(async () => {
      for (const el of await this.findAll(css)) {
        if ((await el.text()).trim() === text) return el;
      }
      return null;
    }, timeoutMs);
  }

  /** A sidebar button by its label ("Home", "Library", ...). */
  nav(label: string): Promise<Element> {
    return this.findByText("aside nav button", label);
  }

  /** The drawn track row whose name is `name`. */
  row(name: string, timeoutMs = 20_000): Promise<Element> {
    return this.waitFor(async () => {
      for (const row of await this.findAll(".table > .track")) {
        if ((await (await row.find(".trackname b")).text()).trim() === name) return row;
      }
      return null;
    }, timeoutMs);
  }

  /** Waits for two frames to be drawn and a moment after them, for what the page does then (the
   * list's own scroll events, room it gives back). */
  async settle(): Promise<void> {
    await this.session("POST", "/execute/async", {
      script:
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));",
      args: [],
    });
  }

  /** Types `text` into the library's search field in place of what it holds, then takes the
   * focus from it: a focused field would be brought back into view, by a screenshot among others. */
  async search(text: string): Promise<void> {
    const field = await this.find(".search input");
    const now = await this.exec<string>("return document.querySelector('.search input').value;");
    if (now !== "") await field.type(KEYS.backspace.repeat(now.length));
    if (text !== "") await field.type(text);
    await this.waitFor(async () =>
      this.exec<boolean>(
        "return document.querySelector('.search input').value === arguments[0];",
        text,
      ),
    );
    await this.exec("document.activeElement.blur();");
  }

  /** The library's line that counts the tracks its filters leave ("… MATCHING TRACKS"). */
  matchingTracks(): Promise<string> {
    return this.exec<string>(
      "return [...document.querySelectorAll('main div')].map((d) => d.textContent).find((t) => / MATCHING TRACKS$/.test(t));",
    );
  }

  /** Polls `probe` until it gives a truthy value; after `timeoutMs` fails with what it last saw
   * and what the window showed. */
  async waitFor<T>(
    probe: () => Promise<T | null | undefined | false>,
    timeoutMs = 20_000,
  ): Promise<T> {
    const end = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
        last = value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > end) {
        throw new Error(
          `timed out after ${timeoutMs} ms waiting for ${probe.toString()}\n` +
            `last seen: ${String(last)}\n${await this.seen()}`,
        );
      }
      await sleep(100);
    }
  }

  /** Records the texts the page passes to alert and confirm (the real dialogs still run). */
  async watchDialogs(): Promise<void> {
    await this.exec(`
      if (window.__zelvoDialogs) return;
      window.__zelvoDialogs = [];
      const alert = window.alert, confirm = window.confirm;
      window.alert = (m) => { window.__zelvoDialogs.push({ kind: "alert", text: String(m) }); return alert(m); };
      window.confirm = (m) => { window.__zelvoDialogs.push({ kind: "confirm", text: String(m) }); return confirm(m); };
    `);
  }

  dialogs(): Promise<{ kind: "alert" | "confirm"; text: string }[]> {
    return this.exec("return window.__zelvoDialogs || [];");
  }

  /** Writes a PNG of the window into the build folder; returns its path. */
  /** The page's size: [innerWidth, innerHeight]. */
  innerSize(): Promise<[number, number]> {
    return this.exec<[number, number]>("return [window.innerWidth, window.innerHeight];");
  }

  /**
   * Gives the page the size asked for. The window rect the WebDriver sets is the outer one, so it
   * is corrected until the page has the size; the window system answers later, so each try waits
   * until the size holds still.
   */
  async resize(width: number, height: number): Promise<void> {
    let rect = { width, height };
    for (let i = 0; i < 3; i += 1) {
      await this.session("POST", "/window/rect", rect);
      let last: [number, number] = [0, 0];
      const [w, h] = await this.waitFor(async () => {
        await new Promise((r) => setTimeout(r, 250));
        const size = await this.innerSize();
        const still = size[0] === last[0] && size[1] === last[1];
        last = size;
        return still ? size : null;
      });
      if (w === width && h === height) return;
      rect = { width: rect.width + width - w, height: rect.height + height - h };
    }
    const [w, h] = await this.innerSize();
    if (w !== width || h !== height) {
      throw new Error(`the page stayed ${w} x ${h}, not ${width} x ${height}`);
    }
  }

  /**
   * Presses and releases the mouse's main button `count` times at a point of the window (x, y
   * from its top left), as fast as a double or triple click: the page sees one click of each
   * count, as from a real pointer that has not moved.
   */
  async pointerClicks(x: number, y: number, count = 1): Promise<void> {
    const presses = [];
    for (let k = 0; k < count; k += 1) {
      presses.push({ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 });
    }
    await this.session("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            {
              type: "pointerMove",
              duration: 0,
              origin: "viewport",
              x: Math.round(x),
              y: Math.round(y),
            },
            ...presses,
          ],
        },
      ],
    });
    await this.session("DELETE", "/actions");
  }

  async screenshot(name: string): Promise<string> {
    const data = await this.session<string>("GET", "/screenshot");
    const file = join(this.out, `${name}.png`);
    writeFileSync(file, Buffer.from(data, "base64"));
    return file;
  }
}

/** Starts the program on an empty temporary library and waits for its home page. */
export async function startApp(options: StartOptions = {}): Promise<E2EApp> {
  const app = new E2EApp();
  try {
    await app.start(options);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

/** A mono 16-bit PCM WAV file's bytes. */
export function wavBytes(samples: Int16Array, rate: number): Buffer {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => data.writeInt16LE(s, i * 2));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

/** The shape of a deterministic drum loop: a decaying 55 Hz kick on every beat and noise hats. */
export interface DrumLoop {
  seconds: number;
  bpm: number;
  rate: number;
  kick: number; // the kick's level
  kickDecay: number; // how fast it fades, per second
  hat: number; // the hats' level
  hatEvery: number; // seconds between hats
  hatOffset: number; // the first hat's place, in seconds
}

/** A mono 16-bit WAV of a drum loop. */
export function writeDrumLoopWav(path: string, loop: DrumLoop): void {
  const { seconds, bpm, rate } = loop;
  const n = Math.floor(seconds * rate);
  const samples = new Int16Array(n);
  const beat = 60 / bpm;
  let noise = 12345;
  for (let i = 0; i < n; i += 1) {
    const t = i / rate;
    const sinceBeat = t % beat;
    const sinceHat = (t + loop.hatOffset) % loop.hatEvery;
    noise = (Math.imul(noise, 1664525) + 1013904223) >>> 0;
    const white = ((noise >>> 8) / (1 << 24)) * 2 - 1;
    const v =
      loop.kick * Math.exp(-sinceBeat * loop.kickDecay) * Math.sin(2 * Math.PI * 55 * sinceBeat) +
      loop.hat * Math.exp(-sinceHat * 60) * white;
    samples[i] = Math.round(Math.max(-1, Math.min(1, v)) * 32767);
  }
  writeFileSync(path, wavBytes(samples, rate));
}

/** A mono 16-bit WAV: a decaying low kick on every beat and a noise hat between, deterministic. */
export function writeBeatWav(path: string, seconds = 4, bpm = 128, rate = 44100): void {
  const beat = 60 / bpm;
  writeDrumLoopWav(path, {
    seconds,
    bpm,
    rate,
    kick: 0.8,
    kickDecay: 18,
    hat: 0.2,
    hatEvery: beat,
    hatOffset: beat / 2,
  });
}

/** A file named like audio that no decoder accepts: its analysis fails. */
export function writeBrokenWav(path: string): void {
  writeFileSync(
    path,
    Buffer.from("RIFF\x10\x00\x00\x00WAVEjunk this is not audio at all", "latin1"),
  );
}
