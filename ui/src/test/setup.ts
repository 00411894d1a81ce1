import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { removeFakeBridge } from "./fakeBridge";

// jsdom lays nothing out and has no scrolling; the virtual track list calls this.
window.scrollTo = () => {};

afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
