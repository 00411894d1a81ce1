import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Component tests: jsdom, the shell's bridge replaced by src/test/fakeBridge.ts.
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // CTest runs these beside native suites on machines with as few as two cores; a test that
    // drives a page through many clicks can then take longer than Vitest's 5 s default.
    testTimeout: 30_000,
  },
});
