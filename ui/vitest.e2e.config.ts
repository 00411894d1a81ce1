import { defineConfig } from "vitest/config";

// End-to-end tests in the real window (see e2e/harness.ts): one program at a time on the display.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 180_000,
  },
});
