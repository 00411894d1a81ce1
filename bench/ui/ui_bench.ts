// Interface timings in the real window of the test build, on a library of analysed tracks:
//   (a) page load (navigation start; the page's script comes from the application scheme, which
//       gives no resource timing) -> home page drawn with the library's counts
//   (b) LIBRARY click -> track list drawn (first visit after a load sorts the list; later visits
//       of the same list do not)
//   (c) a keystroke in the search field -> filtered list drawn; also a slider step
//   (d) one refresh after a row analysis: "load_library" sent -> answer parsed -> list redrawn
//   (e) "load_library" alone, from the page's call to the decoded records
//   peak memory (VmHWM) of the program and of its web process once the runs are done
// "Drawn" is the first frame after React's commit (requestAnimationFrame, then a task).
// Run through bench/ui/run-ui-bench, which gives the program, the WebDriver and a display.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { loadavg, cpus } from "node:os";
import { join } from "node:path";
import { startApp, writeBeatWav, KEYS, type E2EApp } from "../../ui/e2e/harness";
import { pageDecoderScript } from "./page_decoder";

const TRACKS = Number(process.env.ZELVO_BENCH_TRACKS ?? 50_000);
const RUNS = Number(process.env.ZELVO_BENCH_RUNS ?? 7);
const REAL_NAME = "AAAA Bench Kick";
let realName = REAL_NAME; // as the import names it

// Fills the library with analysed rows (random measures, fixed seed) beside the one real track.
const FILL = `
import random, sqlite3, sys
db = sqlite3.connect(sys.argv[1]); n = int(sys.argv[2]); rnd = random.Random(42)
phases = ["WARM-UP", "BUILD", "PEAK TIME", "CLOSER"]; statuses = ["AUTO", "SUGGESTED", "REVIEW"]
chars = ["DARK & HYPNOTIC", "DEEP & GROOVY", "DRIVING & POWERFUL", "ATMOSPHERIC"]
rows = []
for i in range(n):
    name = "Artist %d - Track %d" % (rnd.randrange(5000), i)
    m = lambda: rnd.uniform(0, 100)
    rows.append((name, "/home/dj/Music/Label %d/%s.mp3" % (i % 300, name), 180 + m() * 3,
                 rnd.uniform(118, 140), m(), m(), m(), m(), m(), m(), m(), m(), m() / 100,
                 phases[i % 4], statuses[i % 3], m() / 100, "%d%s" % (1 + i % 12, "AB"[i % 2]),
                 ["TECHNO", "HOUSE"][i % 2], chars[i % 4], "h%d" % i))
db.executemany("INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,duration_seconds,bpm,"
  "energy,drive,brightness,bass,dna_darkness,dna_punch,dna_groove,dna_atmosphere,analysis_confidence,"
  "analysis_version,analysed_at,sort_category,sort_version,sort_status,sort_confidence,sorted_at,"
  "track_key,genre,sonic_character,file_hash) VALUES(?,?,'mp3','2026-12-14T06:00:55+00:00',"
  "'2026-12-14T06:00:55+00:00',?,?,?,?,?,?,?,?,?,?,?,'ZELVO V3','2026-12-14T07:00:00+00:00',?,"
  "'v1',?,?,'2026-12-14T08:00:00+00:00',?,?,?,?)", rows)
db.commit()
`;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const fmt = (xs: number[]) =>
  xs.length === 0
    ? "-"
    : `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n ${xs.length})`;

// In the page: resolves with performance.now() of the first frame after the current task.
const NEXT_FRAME = "new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()))))";

async function homeDrawn(app: E2EApp): Promise<{ fromScript: number; fromNavigation: number } | null> {
  await app.session("POST", "/url", { url: "zelvo://localhost/index.html" });
  return app.session("POST", "/execute/async", {
    script: `
      const done = arguments[arguments.length - 1];
      const want = ${JSON.stringify(`${TRACKS} tracks `)};
      const line = () => document.querySelector(".hero p");
      if (line() && line().textContent.startsWith(want)) return done(null); // drawn before we looked
      const observer = new MutationObserver(() => {
        if (!line() || !line().textContent.startsWith(want)) return;
        observer.disconnect();
        ${NEXT_FRAME}.then((t) => {
          const js = performance.getEntriesByType("resource").find((e) => e.name.endsWith("/assets/index-JrBdxhb8.js"));
          done({ fromScript: t - (js ? js.responseEnd : 0), fromNavigation: t });
        });
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });`,
    args: [],
  });
}

async function clickNav(app: E2EApp, label: string): Promise<{ commit: number; drawn: number; rows: number }> {
  return app.session("POST", "/execute/async", {
    script: `
      const done = arguments[arguments.length - 1];
      const button = [...document.querySelectorAll("aside nav button")].find((b) => b.textContent === arguments[0]);
      const t0 = performance.now();
      button.click();
      const commit = performance.now() - t0;
      ${NEXT_FRAME}.then((t) => done({ commit, drawn: t - t0, rows: document.querySelectorAll(".table > .track").length }));`,
    args: [label],
  });
}

interface Keystroke {
  total: number; // keydown -> first frame after the input
  handler: number; // keydown -> the input event handled, React's render and commit included
  toFrame: number; // then until the next animation frame begins
  frame: number; // that frame: style, layout, paint, until a task can run again
}

/** Real keystrokes through the WebDriver; the page times keydown -> first frame after the input. */
async function keystrokes(app: E2EApp, css: string, keys: string[]): Promise<Keystroke[]> {
  await app.exec(`
    window.__zelvoKeys = [];
    if (!window.__zelvoKeyWatch) {
      window.__zelvoKeyWatch = true;
      let t0 = 0;
      window.addEventListener("keydown", () => { t0 = performance.now(); }, true);
      window.addEventListener("input", () => {
        const start = t0;
        // React renders and commits a discrete update in a microtask queued during the event's
        // dispatch; this one runs after it.
        queueMicrotask(() => {
          const committed = performance.now();
          requestAnimationFrame(() => {
            const frame = performance.now();
            setTimeout(() => {
              const end = performance.now();
              window.__zelvoKeys.push({ total: end - start, handler: committed - start,
                toFrame: frame - committed, frame: end - frame });
            });
          });
        });
      });
    }`);
  const field = await app.find(css);
  for (const key of keys) {
    const before = await app.exec<number>("return window.__zelvoKeys.length;");
    await field.type(key);
    await app.waitFor(async () => (await app.exec<number>("return window.__zelvoKeys.length;")) > before);
  }
  return app.exec<Keystroke[]>("return window.__zelvoKeys;");
}

interface Refresh {
  total: number;
  toAnswer: number; // "load_library" sent -> the answer's text in the page
  toParsed: number; // -> parsed by JSON.parse
  redraw: number; // parsed -> list redrawn
}

// Wraps, once per page, the calls that show where an answer is: JSON.stringify of the request
// and JSON.parse of a large answer's text.
const WATCH_ANSWERS = `
  if (!window.__zelvoWrapped) {
    window.__zelvoWrapped = true;
    window.__zelvoRefresh = {};
    const stringify = JSON.stringify, parse = JSON.parse;
    JSON.stringify = function (v, ...rest) {
      if (v && v.cmd === "load_library") window.__zelvoRefresh = { sent: performance.now() };
      return stringify.call(this, v, ...rest);
    };
    JSON.parse = function (text, ...rest) {
      const a = performance.now();
      const v = parse.call(this, text, ...rest);
      if (typeof text === "string" && text.length > 100000) {
        window.__zelvoRefresh.answer = a;
        window.__zelvoRefresh.parsed = performance.now();
      }
      return v;
    };
  }`;

async function refreshAfterAnalysis(app: E2EApp): Promise<Refresh> {
  return app.session("POST", "/execute/async", {
    script: `
      const done = arguments[arguments.length - 1];
      ${WATCH_ANSWERS}
      const row = [...document.querySelectorAll(".table > .track")].find((r) => r.querySelector("b").textContent === arguments[0]);
      const button = row.querySelector("button.dots");
      let busy = false;
      const observer = new MutationObserver(() => {
        const label = document.querySelector(".table > .track button.dots").textContent;
        if (label === "ANALYZING...") busy = true;
        if (!busy || label !== "ANALYZED ✓") return;
        observer.disconnect();
        const t = window.__zelvoRefresh;
        ${NEXT_FRAME}.then((end) => done({
          total: end - t.sent, toAnswer: t.answer - t.sent, toParsed: t.parsed - t.answer, redraw: end - t.parsed,
        }));
      });
      observer.observe(document.querySelector(".table"), { subtree: true, childList: true, characterData: true });
      button.click();`,
    args: [realName],
  });
}

/** "load_library" from the page's call to the decoded records, with nothing drawn. The records
 * are made by the page's own decoder. */
async function loadAlone(app: E2EApp): Promise<Refresh> {
  return app.session("POST", "/execute/async", {
    script: `
      const done = arguments[arguments.length - 1];
      ${WATCH_ANSWERS}
      const decode = ${pageDecoderScript()};
      const t0 = performance.now();
      window.__ZELVO__.invoke("load_library").then((answer) => {
        decode(answer.trackTable);
        const end = performance.now();
        const t = window.__zelvoRefresh;
        done({ total: end - t0, toAnswer: t.answer - t0, toParsed: t.parsed - t.answer, redraw: end - t.parsed });
      });`,
    args: [],
  });
}

/** Peak resident memory (VmHWM, MB) of the program at `binary` and of its web processes. */
function peakMemory(binary: string): { shell: number; web: number[] } | null {
  const status = (pid: string) => readFileSync(`/proc/${pid}/status`, "utf8");
  const hwm = (text: string) => Number(/VmHWM:\s+(\d+) kB/.exec(text)?.[1] ?? 0) / 1024;
  const ppid = (text: string) => /PPid:\s+(\d+)/.exec(text)?.[1];
  const pids = readdirSync("/proc").filter((p) => /^\d+$/.test(p));
  let shellPid = "";
  for (const pid of pids) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] === binary) shellPid = pid;
    } catch {
      // gone meanwhile
    }
  }
  if (!shellPid) return null;
  const web: number[] = [];
  for (const pid of pids) {
    try {
      const text = status(pid);
      if (ppid(text) === shellPid && readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess")) {
        web.push(hwm(text));
      }
    } catch {
      // gone meanwhile
    }
  }
  return { shell: hwm(status(shellPid)), web };
}

async function main() {
  const load = (label: string) =>
    `${label}: load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} logical CPUs`;
  console.log(load("start"));
  const app = await startApp();
  try {
    const wav = join(app.music, `${REAL_NAME}.wav`);
    writeBeatWav(wav, 4, 124);
    const imported = await app.invoke("import_music_file", { path: wav });
    if (imported.err) throw new Error(imported.err);
    const db = join(app.work, "data", "app.zelvo.r3avereroz", "zelvo-library.sqlite3");
    execFileSync("python3", ["-c", FILL, db, String(TRACKS - 1)]);
    const real = (await app.invoke("load_library")).ok.find((t: any) => t.path === wav);
    realName = real.name;
    const id = real.id;
    const analysed = await app.invoke("analyse_track", { trackId: id });
    if (analysed.err) throw new Error(analysed.err);

    const a: number[] = [];
    const aNav: number[] = [];
    const bCold: number[] = [];
    const bWarm: number[] = [];
    const bCommit: number[] = [];
    const c: Keystroke[] = [];
    const slider: Keystroke[] = [];
    const d: Refresh[] = [];
    const e: Refresh[] = [];
    const calibration: number[] = [];
    let drawnRows = 0;
    for (let run = 0; run < RUNS; run += 1) {
      const home = await homeDrawn(app);
      if (home) {
        a.push(home.fromScript);
        aNav.push(home.fromNavigation);
      }
      const cold = await clickNav(app, "Library");
      bCold.push(cold.drawn);
      drawnRows = cold.rows;
      await clickNav(app, "Home");
      const warm = await clickNav(app, "Library");
      bWarm.push(warm.drawn);
      bCommit.push(warm.commit);
      c.push(...(await keystrokes(app, ".search input", [..."track 12"])));
      c.push(...(await keystrokes(app, ".search input", Array(8).fill(KEYS.backspace))));
      await (await app.find("select.genre-filter-select option[value='ENERGY']")).click();
      slider.push(...(await keystrokes(app, "input[type='range']", Array(6).fill(KEYS.arrowLeft))));
      await (await app.findByText("main button", "RESET")).click();
      d.push(await refreshAfterAnalysis(app));
      e.push(await loadAlone(app));
      calibration.push(
        await app.exec<number>(`
          const names = Array.from({ length: 50000 }, (_, i) => "Artist " + (i % 5000) + " - Track " + i);
          const t0 = performance.now();
          let total = 0;
          for (const n of names) total += n.toLowerCase().length;
          return performance.now() - t0 + total * 0;`),
      );
    }
    console.log(`real track named ${JSON.stringify(realName)}`);
    console.log(`library: ${TRACKS} analysed tracks; ${RUNS} runs; rows drawn in the list: ${drawnRows}`);
    console.log(`(a) navigation start -> home drawn     ${fmt(aNav)}`);
    if (a.some((x, i) => x !== aNav[i])) console.log(`    script arrived -> home drawn        ${fmt(a)}`);
    console.log(`(b) LIBRARY click -> list drawn, first ${fmt(bCold)}`);
    console.log(`    the same, list already sorted      ${fmt(bWarm)}`);
    console.log(`    (its React commit alone)           ${fmt(bCommit)}`);
    const total = (ks: Keystroke[]) => ks.map((k) => k.total);
    console.log(`(c) search keystroke -> list drawn     ${fmt(total(c))}, 95th ${percentile(total(c), 95).toFixed(1)} ms`);
    console.log(`    input event with React's commit    ${fmt(c.map((k) => k.handler))}`);
    console.log(`    then waiting for the next frame    ${fmt(c.map((k) => k.toFrame))}`);
    console.log(`    the frame (style, layout, paint)   ${fmt(c.map((k) => k.frame))}`);
    console.log(`    slider step -> list drawn          ${fmt(total(slider))}`);
    console.log(`(d) refresh after a row analysis       ${fmt(d.map((r) => r.total))}`);
    console.log(`    load_library sent -> answer in     ${fmt(d.map((r) => r.toAnswer))}`);
    console.log(`    answer in -> parsed                ${fmt(d.map((r) => r.toParsed))}`);
    console.log(`    parsed -> list redrawn             ${fmt(d.map((r) => r.redraw))}`);
    console.log(`(e) load_library call -> parsed        ${fmt(e.map((r) => r.total))}`);
    console.log(`    call -> answer in                  ${fmt(e.map((r) => r.toAnswer))}`);
    console.log(`    answer in -> parsed                ${fmt(e.map((r) => r.toParsed))}`);
    console.log(`    parsed -> resolved (table decoded) ${fmt(e.map((r) => r.redraw))}`);
    const memory = peakMemory(process.env.ZELVO_AUTOMATION_BIN ?? "");
    if (memory) {
      console.log(`peak memory: program ${memory.shell.toFixed(0)} MB, web process ${memory.web.map((m) => m.toFixed(0)).join(" / ")} MB`);
    }
    console.log(`machine: lower-casing 50,000 names in the page ${fmt(calibration)}`);
  } finally {
    await app.close();
    console.log(load("end"));
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
