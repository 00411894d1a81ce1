import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The desktop program embeds dist/ under fixed paths: the page skeleton names the script and the
// style sheet, and the script names the logo, so these names never change from build to build.
const fixedAssetNames: Record<string, string> = {
  "index.css": "assets/index-CmwNWLQ3.css",
  "zelvo-header-logo.png": "assets/zelvo-header-logo-Cz_kFOY-.png",
};

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts go into the style sheet as data URLs so the page makes no request beyond its four
    // files; every other asset (the logo) stays a file of its own.
    assetsInlineLimit: (file) => /\.(woff2?|ttf)$/.test(file),
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-JrBdxhb8.js",
        chunkFileNames: "assets/[name]-[hash].js",
        inlineDynamicImports: true,
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? "";
          const base = name.split("/").pop() ?? name;
          if (base.endsWith(".css")) return fixedAssetNames["index.css"];
          return fixedAssetNames[base] ?? "assets/[name]-[hash][extname]";
        },
      },
    },
  },
});
