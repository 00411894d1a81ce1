import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { deferred, fail, installFakeBridge } from "../test/fakeBridge";
import type { TrackRecord } from "../types";
import { ExportPage, exportSetIds } from "./ExportPage";

const track = (id: number, sort_category: string | null) =>
  ({ id, name: `T${id}`, sort_category }) as TrackRecord;

// Phases: 1 WARM-UP, 2 PEAK TIME, 3 null, 4 "", 5 "OTHER", 6 "NO SET PHASE", 7 PEAK TIME, 8 "peak time".
const tracks = [
  track(1, "WARM-UP"),
  track(2, "PEAK TIME"),
  track(3, null),
  track(4, ""),
  track(5, "OTHER"),
  track(6, "NO SET PHASE"),
  track(7, "PEAK TIME"),
  track(8, "peak time"),
];

function Harness({ initial }: { initial: TrackRecord[] }) {
  const [list, setList] = useState(initial);
  return (
    <>
      <ExportPage localTracks={list} setLocalTracks={setList} />
      <output data-testid="ids">{list.map((t) => t.id).join(",")}</output>
    </>
  );
}

const card = (title: string) =>
  screen.getByText(title, { selector: ".card small" }).closest(".card") as HTMLElement;
const startButton = () => document.querySelector("button.primary") as HTMLButtonElement;

async function chooseFolder(
  bridge: ReturnType<typeof installFakeBridge>,
  title: string,
  answer: string | null,
) {
  bridge.on("plugin:dialog|open", answer);
  await userEvent.click(card(title));
}

describe("ExportPage", () => {
  it.each([
    [["PEAK TIME"], [2, 7]],
    [
      ["WARM-UP", "PEAK TIME"],
      [1, 2, 7],
    ],
    [["OTHER"], [3, 4, 5, 6]],
    [["CLOSER"], []],
    [[], []],
  ])("the export set of %j is %j, in App's order", (chosen, ids) => {
    expect(exportSetIds(tracks, chosen)).toEqual(ids);
  });

  it("draws the five phase cards with their counts and the two destination cards", () => {
    installFakeBridge({});
    render(<Harness initial={tracks} />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("CLASSIC EXPORT");
    expect(document.querySelector(".sub")).toHaveTextContent(
      "GENRE → SONIC CHARACTER → SET PHASE | Original files stay protected.",
    );
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "SELECT SET PHASES",
      "EXPORT DESTINATION",
    ]);
    const grids = document.querySelectorAll(".grid");
    const cards = (grid: Element) =>
      [...grid.querySelectorAll(".card")].map((c) => [...c.children].map((e) => e.textContent));
    expect(cards(grids[0])).toEqual([
      ["WARM-UP", "1", "Tracks to export"],
      ["BUILD", "0", "Tracks to export"],
      ["PEAK TIME", "2", "Tracks to export"],
      ["CLOSER", "0", "Tracks to export"],
      ["NO SET PHASE", "4", "Tracks to export"],
    ]);
    expect(cards(grids[1])).toEqual([
      ["FOLDER", "PC", "Select local destination folder"],
      ["USB", "USB", "Export to USB drive"],
    ]);
    expect(startButton()).toHaveTextContent("START EXPORT");
    expect(startButton()).toBeDisabled();
  });

  it("START EXPORT is enabled only with a phase, a non-empty export set and a path", async () => {
    const bridge = installFakeBridge({});
    render(<Harness initial={tracks} />);
    await chooseFolder(bridge, "FOLDER", "/media/out");
    await waitFor(() => expect(screen.getByText("Destination: /media/out")).toHaveClass("sub"));
    expect(startButton()).toBeDisabled(); // no phase
    await userEvent.click(card("CLOSER"));
    expect(card("CLOSER")).toHaveClass("selected-crate");
    expect(startButton()).toBeDisabled(); // a phase without tracks
    await userEvent.click(card("PEAK TIME"));
    expect(startButton()).toBeEnabled();
    await userEvent.click(card("FOLDER")); // clears kind and path
    expect(screen.queryByText(/Destination:/)).toBeNull();
    expect(card("FOLDER")).not.toHaveClass("selected-crate");
    expect(startButton()).toBeDisabled();
    expect(bridge.callsOf("plugin:dialog|open")).toHaveLength(1);
  });

  it("a cancelled picker on USB keeps FOLDER and its path; a chosen one switches", async () => {
    const bridge = installFakeBridge({});
    render(<Harness initial={tracks} />);
    await chooseFolder(bridge, "FOLDER", "/home/dj/out");
    await waitFor(() => expect(card("FOLDER")).toHaveClass("selected-crate"));
    await chooseFolder(bridge, "USB", null);
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|open")).toHaveLength(2));
    expect(bridge.callsOf("plugin:dialog|open")[1].args).toEqual({
      options: { directory: true, multiple: false },
    });
    expect(card("FOLDER")).toHaveClass("selected-crate");
    expect(card("USB")).not.toHaveClass("selected-crate");
    expect(screen.getByText("Destination: /home/dj/out")).toBeInTheDocument();
    await chooseFolder(bridge, "USB", "/media/usb");
    await waitFor(() => expect(card("USB")).toHaveClass("selected-crate"));
    expect(card("FOLDER")).not.toHaveClass("selected-crate");
    expect(screen.getByText("Destination: /media/usb")).toBeInTheDocument();
  });

  it("exports the set, shows the counts with a spinner while running, then reloads", async () => {
    const hold = deferred<[number, number]>();
    const bridge = installFakeBridge({
      export_selected_tracks: () => hold.promise,
      load_library: [track(9, "BUILD")],
    });
    render(<Harness initial={tracks} />);
    await chooseFolder(bridge, "FOLDER", "/out");
    await userEvent.click(card("PEAK TIME"));
    await userEvent.click(card("WARM-UP"));
    await userEvent.click(card("PEAK TIME"));
    await userEvent.click(card("PEAK TIME"));
    await userEvent.click(startButton());
    expect(startButton()).toBeDisabled();
    expect(startButton().querySelector(".export-spinner")).toHaveTextContent("◌");
    expect(startButton()).toHaveTextContent("◌ EXPORTING...");
    hold.resolve([2, 1]);
    await waitFor(() =>
      expect(screen.getByText("Export successful: 2 copied, 1 skipped.")).toBeInTheDocument(),
    );
    expect(bridge.calls.slice(-2)).toEqual([
      { cmd: "export_selected_tracks", args: { trackIds: [1, 2, 7], destination: "/out" } },
      { cmd: "load_library", args: {} },
    ]);
    const status = screen.getByText("EXPORT STATUS").closest(".card") as HTMLElement;
    expect(within(status).getByText("Export successful: 2 copied, 1 skipped.").tagName).toBe("B");
    expect(status.style.marginTop).toBe("16px");
    await waitFor(() => expect(screen.getByTestId("ids")).toHaveTextContent(/^9$/));
    // The reloaded list holds no track of the chosen phases: the set is empty again.
    expect(startButton()).toHaveTextContent("START EXPORT");
    expect(startButton()).toBeDisabled();
  });

  it("NO SET PHASE sends the tracks without a usable phase; all skipped reads as a success", async () => {
    const bridge = installFakeBridge({ export_selected_tracks: [0, 4], load_library: tracks });
    render(<Harness initial={tracks} />);
    await chooseFolder(bridge, "USB", "/media/usb");
    await userEvent.click(card("NO SET PHASE"));
    expect(card("NO SET PHASE")).toHaveClass("selected-crate");
    await userEvent.click(startButton());
    await screen.findByText("Export successful: 0 copied, 4 skipped.");
    expect(bridge.callsOf("export_selected_tracks")[0].args).toEqual({
      trackIds: [3, 4, 5, 6],
      destination: "/media/usb",
    });
  });

  it.each([
    [
      "nothing copied or skipped",
      { export_selected_tracks: [0, 0], load_library: tracks },
      "No tracks exported.",
    ],
    [
      "the export fails",
      { export_selected_tracks: fail("Permission denied"), load_library: tracks },
      "Export failed: Permission denied",
    ],
    [
      "the reload fails",
      { export_selected_tracks: [1, 0], load_library: fail("database is locked") },
      "Export failed: database is locked",
    ],
  ])("status when %s", async (_case, answers, status) => {
    const bridge = installFakeBridge(answers);
    render(<Harness initial={tracks} />);
    await chooseFolder(bridge, "FOLDER", "/out");
    await userEvent.click(card("WARM-UP"));
    await userEvent.click(startButton());
    await screen.findByText(status);
    expect(startButton()).toHaveTextContent("START EXPORT");
    expect(startButton()).toBeEnabled();
  });
});
