// The page's own track-table decoder (ui/src/trackTable.ts with what it imports), bundled into
// a script expression whose value is decodeTrackTable, for benchmarks that time it in the real
// window's page.
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));

export function pageDecoderScript(): string {
  const esbuild = createRequire(join(root, "ui", "package.json"))("esbuild");
  const built = esbuild.buildSync({
    entryPoints: [join(root, "ui", "src", "trackTable.ts")],
    bundle: true,
    format: "iife",
    globalName: "trackTable",
    target: "es2020",
    write: false,
  });
  return `(() => { ${built.outputFiles[0].text}; return trackTable.decodeTrackTable; })()`;
}
