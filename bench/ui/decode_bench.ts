// Ways to turn a track list sent as a table (the key list, then one array of values per track)
// back into the records' objects, timed in the page of the real window (the engine the page's
// decoder runs on), beside JSON.parse of the table's and of the objects' text. The table is made
// in the page (random values, fixed seed), so no library is needed. Run it with
//   ZELVO_BENCH_SCRIPT=bench/ui/decode_bench.ts bench/ui/run-ui-bench [BUILD_DIR]
// ZELVO_BENCH_TRACKS (default 50000) and ZELVO_BENCH_RUNS (default 7) as for ui_bench.ts.
import { startApp } from "../../ui/e2e/harness";
import { TRACK_KEYS as KEYS } from "../../ui/src/types";
import { pageDecoderScript } from "./page_decoder";

const TRACKS = Number(process.env.ZELVO_BENCH_TRACKS ?? 50_000);
const RUNS = Number(process.env.ZELVO_BENCH_RUNS ?? 7);

// The variants, as page script: each defines decode(table) -> list of records.
const VARIANTS: Record<string, string> = {
  "keyed assignment, preallocated list": `(table) => {
    const keys = table[0], count = keys.length, list = new Array(table.length - 1);
    for (let i = 1; i < table.length; i += 1) {
      const values = table[i], record = {};
      for (let k = 0; k < count; k += 1) record[keys[k]] = values[k];
      list[i - 1] = record;
    }
    return list;
  }`,
  "keyed assignment, push": `(table) => {
    const keys = table[0], count = keys.length, list = [];
    for (let i = 1; i < table.length; i += 1) {
      const values = table[i], record = {};
      for (let k = 0; k < count; k += 1) record[keys[k]] = values[k];
      list.push(record);
    }
    return list;
  }`,
  // The page's own decoder (ui/src/trackTable.ts). Not first: the first variant of each run
  // swings the most between runs.
  "the page's decoder": pageDecoderScript(),
  // The literal the page's decoder uses for the writer's own key list.
  "object literal per row (fixed keys)": `(table) => {
    const list = new Array(table.length - 1);
    for (let i = 1; i < table.length; i += 1) {
      const v = table[i];
      list[i - 1] = { ${KEYS.map((k, i) => `${k}: v[${i}]`).join(", ")} };
    }
    return list;
  }`,
  "spread of a template, then keyed": `(table) => {
    const keys = table[0], count = keys.length, list = new Array(table.length - 1);
    const template = {};
    for (const k of keys) template[k] = null;
    for (let i = 1; i < table.length; i += 1) {
      const values = table[i], record = { ...template };
      for (let k = 0; k < count; k += 1) record[keys[k]] = values[k];
      list[i - 1] = record;
    }
    return list;
  }`,
  "spread of a template, then keyed, push": `(table) => {
    const keys = table[0], list = [];
    const template = {};
    for (const name of keys) template[name] = null;
    for (let i = 1; i < table.length; i += 1) {
      const values = table[i], record = { ...template };
      for (let k = 0; k < keys.length; k += 1) record[keys[k]] = values[k];
      list.push(record);
    }
    return list;
  }`,
  "Object.fromEntries": `(table) => {
    const keys = table[0], list = new Array(table.length - 1);
    for (let i = 1; i < table.length; i += 1) {
      const values = table[i];
      list[i - 1] = Object.fromEntries(keys.map((k, j) => [k, values[j]]));
    }
    return list;
  }`,
};

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const app = await startApp();
  try {
    const chars = await app.exec<number>(
      `
      const keys = arguments[0], n = arguments[1];
      const table = [keys];
      let seed = 42;
      const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
      for (let i = 0; i < n; i += 1) {
        const name = "Artist " + Math.floor(rnd() * 5000) + " - Track " + i;
        table.push([i + 1, name, "/home/dj/Music/Label " + (i % 300) + "/" + name + ".mp3", "mp3",
          "2026-12-14T06:00:55+00:00", 180 + rnd() * 300, 118 + rnd() * 22, rnd() * 100, rnd() * 100,
          rnd() * 100, rnd() * 100, rnd() * 100, rnd() * 100, rnd() * 100, rnd() * 100, rnd(), "ZELVO V3",
          "PEAK TIME", "v1", "AUTO", rnd(), "8A", i % 2 ? "TECHNO" : "HOUSE", null, "DEEP & GROOVY", null, null]);
      }
      window.__tableText = JSON.stringify(table);
      window.__objectText = JSON.stringify(table.slice(1).map((v) => Object.fromEntries(keys.map((k, j) => [k, v[j]]))));
      // The interface holds the list it loaded last while the next one is decoded.
      window.__held = JSON.parse(window.__objectText);
      return window.__tableText.length;`,
      KEYS,
      TRACKS,
    );
    console.log(`table: ${TRACKS} tracks, ${chars} characters; objects ${await app.exec("return window.__objectText.length;")} characters`);
    const times: Record<string, number[]> = { "JSON.parse of the objects' text": [], "JSON.parse of the table's text": [] };
    for (const name of Object.keys(VARIANTS)) times[name] = [];
    for (let run = 0; run < RUNS; run += 1) {
      for (const [name, source] of Object.entries(VARIANTS)) {
        // Each decode takes a table just parsed, as the bridge does: the engine's collector
        // meets the fresh table, not one that has lived through earlier collections.
        const script = `
          const decode = ${source};
          const table = JSON.parse(window.__tableText);
          const t0 = performance.now();
          const list = decode(table);
          const t1 = performance.now();
          if (JSON.stringify(list) !== window.__objectText) throw new Error("differs: ${name}");
          return t1 - t0;`;
        times[name].push(await app.exec<number>(script));
      }
      times["JSON.parse of the objects' text"].push(
        await app.exec<number>(`const t0 = performance.now(); JSON.parse(window.__objectText); return performance.now() - t0;`),
      );
      times["JSON.parse of the table's text"].push(
        await app.exec<number>(`const t0 = performance.now(); JSON.parse(window.__tableText); return performance.now() - t0;`),
      );
    }
    for (const [name, xs] of Object.entries(times)) {
      console.log(`${name.padEnd(40)} median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n ${xs.length})`);
    }
  } finally {
    await app.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
