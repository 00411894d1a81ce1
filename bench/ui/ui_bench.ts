// Interface timings in the real window of the test build, on a library of analysed tracks:
//   (a) page load (navigation start; the page's script comes from the application scheme, which
//       gives no resource timing) -> home page drawn with the library's counts
//   (b) LIBRARY click -> track list drawn (first visit after a load sorts the list; later visits
//       of the same list do not)
//   (c) a keystroke in the search field -> filtered list drawn; also a slider step
//   (d) one refresh after a row analysis: "load_library" sent -> answer parsed -> list redrawn
// "Drawn" is the first frame after React's commit (requestAnimationFrame, then a task).
// Run through bench/ui/run-ui-bench, which gives the program, the WebDriver and a display.
import { execFileSync } from "node:child_process";
import { loadavg, cpus } from "node:os";
import { join } from "node:path";
import { startApp, writeBeatWav, KEYS, type E2EApp } from "../../ui/e2e/harness";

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

/** Real keystrokes through the WebDriver; the page times keydown -> first frame after the input. */
async function keystrokes(app: E2EApp, css: string, keys: string[]): Promise<number[]> {
  await app.exec(`
    window.__zelvoKeys = [];
    if (!window.__zelvoKeyWatch) {
      window.__zelvoKeyWatch = true;
      let t0 = 0;
      window.addEventListener("keydown", () => { t0 = performance.now(); }, true);
      window.addEventListener("input", () => {
        const start = t0;
        ${NEXT_FRAME}.then((t) => window.__zelvoKeys.push(t - start));
      });
    }`);
  const field = await app.find(css);
  for (const key of keys) {
    const before = await app.exec<number>("return window.__zelvoKeys.length;");
    await field.type(key);
    await app.waitFor(async () => (await app.exec<number>("return window.__zelvoKeys.length;")) > before);
  }
  return app.exec<number[]>("return window.__zelvoKeys;");
}

interface Refresh {
  total: number;
  toParsed: number;
  parse: number;
  redraw: number;
}

async function refreshAfterAnalysis(app: E2EApp): Promise<Refresh> {
  return app.session("POST", "/execute/async", {
    script: `
      const done = arguments[arguments.length - 1];
      const t = (window.__zelvoRefresh = {});
      if (!window.__zelvoWrapped) {
        window.__zelvoWrapped = true;
        const stringify = JSON.stringify, parse = JSON.parse;
        JSON.stringify = function (v, ...rest) {
          if (v && v.cmd === "load_library") window.__zelvoRefresh.sent = performance.now();
          return stringify.call(this, v, ...rest);
        };
        JSON.parse = function (text, ...rest) {
          const a = performance.now();
          const v = parse.call(this, text, ...rest);
          if (typeof text === "string" && text.length > 100000) {
            window.__zelvoRefresh.parseStart = a;
            window.__zelvoRefresh.parseEnd = performance.now();
          }
          return v;
        };
      }
      const row = [...document.querySelectorAll(".table > .track")].find((r) => r.querySelector("b").textContent === arguments[0]);
      const button = row.querySelector("button.dots");
      let busy = false;
      const observer = new MutationObserver(() => {
        const label = document.querySelector(".table > .track button.dots").textContent;
        if (label === "ANALYZING...") busy = true;
        if (!busy || label !== "ANALYZED ✓") return;
        observer.disconnect();
        ${NEXT_FRAME}.then((end) => done({
          total: end - t.sent, toParsed: t.parseStart - t.sent, parse: t.parseEnd - t.parseStart, redraw: end - t.parseEnd,
        }));
      });
      observer.observe(document.querySelector(".table"), { subtree: true, childList: true, characterData: true });
      button.click();`,
    args: [realName],
  });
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
    const c: number[] = [];
    const slider: number[] = [];
    const d: Refresh[] = [];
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
    console.log(`(c) search keystroke -> list drawn     ${fmt(c)}`);
    console.log(`    slider step -> list drawn          ${fmt(slider)}`);
    console.log(`(d) refresh after a row analysis       ${fmt(d.map((r) => r.total))}`);
    console.log(`    load_library sent -> answer in     ${fmt(d.map((r) => r.toParsed))}`);
    console.log(`    JSON.parse of the answer           ${fmt(d.map((r) => r.parse))}`);
    console.log(`    parsed -> list redrawn             ${fmt(d.map((r) => r.redraw))}`);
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
