import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeBridge } from "../test/fakeBridge";
import type { SortPreviewItem } from "../types";
import { SmartSortPage } from "./SmartSortPage";

const STATUSES = ["AUTO", "SUGGESTED", "REVIEW"];

// 250 items: statuses in turn (84 AUTO, 83 SUGGESTED, 83 REVIEW).
const items: SortPreviewItem[] = Array.from({ length: 250 }, (_, i) => ({
  track_id: 1000 + i,
  name: `Track ${i}`,
  category: "PEAK TIME",
  status: STATUSES[i % 3],
  confidence: 0.842,
  reason: `BPM 132 + Energy ${i}`,
}));

const noticeText = () => document.querySelector(".notice")?.textContent ?? null;
const preview = () => userEvent.click(screen.getByRole("button", { name: "SMART SORT PREVIEW" }));

describe("SmartSortPage", () => {
  it("before a preview: bolt, heading, line and the preview button, no notice", () => {
    installFakeBridge({});
    render(<SmartSortPage onApplied={() => {}} />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("SMART SORT");
    expect(document.querySelector(".sub")).toHaveTextContent(
      "Real analysis values → cautious sort suggestions.",
    );
    const box = document.querySelector(".sortbox")!;
    expect(box.querySelector("svg.bolt")).not.toBeNull();
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent("ANALYSED TRACKS");
    expect(box).toHaveTextContent("ZELVØ 1.1.0 uses stored BPM + Energy + Analysis Confidence.");
    expect(screen.getByRole("button", { name: "SMART SORT PREVIEW" })).toHaveClass("primary");
    expect(noticeText()).toBeNull();
  });

  it("a preview of 250 items lists 100 rows, counts all 250 and applies all 250 ids", async () => {
    const hold = deferred<SortPreviewItem[]>();
    const onApplied = vi.fn();
    const bridge = installFakeBridge({
      smart_sort_preview: () => hold.promise,
      apply_smart_sort: 250,
    });
    render(<SmartSortPage onApplied={onApplied} />);
    await preview();
    const running = screen.getByRole("button", { name: "ANALYSING…" });
    expect(running).toBeDisabled();
    hold.resolve(items);
    await screen.findByRole("heading", { level: 2, name: "250 TRACKS READY" });

    const cards = [...document.querySelectorAll(".stats .card")].map((c) =>
      [...c.children].map((e) => e.textContent),
    );
    expect(cards).toEqual([
      ["AUTO", "84", "≥90% sort confidence"],
      ["SUGGESTED", "83", "70–89% confidence"],
      ["REVIEW", "83", "Needs your decision"],
    ]);
    expect(
      [...document.querySelector(".smart-sort-header")!.children].map((e) => e.textContent),
    ).toEqual(["TRACK / ANALYSIS", "SET PHASE", "STATUS", "CONFIDENCE"]);
    const rows = document.querySelectorAll(".table .smart-sort-track");
    expect(rows).toHaveLength(100);
    expect([...rows[99].children].map((e) => e.textContent)).toEqual([
      "Track 99BPM 132 + Energy 99",
      "PEAK TIME",
      "AUTO",
      "84.2%",
    ]);
    expect(rows[0].querySelector(".trackname b")).toHaveTextContent("Track 0");

    await userEvent.click(screen.getByRole("button", { name: "APPLY SMART SORT" }));
    await waitFor(() =>
      expect(noticeText()).toBe(
        "250 sorting suggestions saved in ZELVØ. Original files unchanged.",
      ),
    );
    expect(bridge.callsOf("apply_smart_sort")[0].args.trackIds).toEqual(
      items.map((i) => i.track_id),
    );
    expect(onApplied).toHaveBeenCalledTimes(1);
  });

  it("apply pressed twice stores twice and shows each answer; the preview stays", async () => {
    let applies = 0;
    const onApplied = vi.fn();
    const bridge = installFakeBridge({
      smart_sort_preview: items.slice(0, 3),
      apply_smart_sort: () => ((applies += 1) === 1 ? 3 : 2),
    });
    render(<SmartSortPage onApplied={onApplied} />);
    await preview();
    const apply = await screen.findByRole("button", { name: "APPLY SMART SORT" });
    await userEvent.click(apply);
    await waitFor(() =>
      expect(noticeText()).toBe("3 sorting suggestions saved in ZELVØ. Original files unchanged."),
    );
    await userEvent.click(apply);
    await waitFor(() =>
      expect(noticeText()).toBe("2 sorting suggestions saved in ZELVØ. Original files unchanged."),
    );
    expect(bridge.callsOf("apply_smart_sort").map((c) => c.args.trackIds)).toEqual([
      [1000, 1001, 1002],
      [1000, 1001, 1002],
    ]);
    expect(onApplied).toHaveBeenCalledTimes(2);
    expect(document.querySelectorAll(".smart-sort-track")).toHaveLength(3);
  });

  it("the notice does not wait for App's reload", async () => {
    installFakeBridge({ smart_sort_preview: items.slice(0, 1), apply_smart_sort: 1 });
    // onApplied starts a reload that never ends.
    const onApplied = vi.fn(() => void new Promise(() => {}));
    render(<SmartSortPage onApplied={onApplied} />);
    await preview();
    await userEvent.click(await screen.findByRole("button", { name: "APPLY SMART SORT" }));
    await waitFor(() =>
      expect(noticeText()).toBe("1 sorting suggestions saved in ZELVØ. Original files unchanged."),
    );
  });

  it("an empty answer shows the no-tracks notice and keeps the preview button", async () => {
    installFakeBridge({ smart_sort_preview: [] });
    render(<SmartSortPage onApplied={() => {}} />);
    await preview();
    await waitFor(() =>
      expect(noticeText()).toBe("No analyzed tracks yet. Analyze tracks in the Library first."),
    );
    expect(screen.getByRole("button", { name: "SMART SORT PREVIEW" })).toBeEnabled();
  });

  it("failures show their text: a failed preview keeps the list, a failed apply reloads nothing", async () => {
    const onApplied = vi.fn();
    const bridge = installFakeBridge({
      smart_sort_preview: fail("Invalid column type Null at index: 6, name: bass"),
    });
    render(<SmartSortPage onApplied={onApplied} />);
    await preview();
    await waitFor(() =>
      expect(noticeText()).toBe("Invalid column type Null at index: 6, name: bass"),
    );
    expect(screen.getByRole("button", { name: "SMART SORT PREVIEW" })).toBeEnabled();

    bridge.on("smart_sort_preview", items.slice(0, 2));
    bridge.on("apply_smart_sort", fail("database is locked"));
    await preview();
    await userEvent.click(await screen.findByRole("button", { name: "APPLY SMART SORT" }));
    await waitFor(() => expect(noticeText()).toBe("database is locked"));
    expect(onApplied).not.toHaveBeenCalled();
    expect(document.querySelectorAll(".smart-sort-track")).toHaveLength(2);
  });
});
