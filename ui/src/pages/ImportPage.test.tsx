import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { fail, installFakeBridge } from "../test/fakeBridge";
import collectionFile from "../test/fixtures/rekordbox-collection.xml?raw";
import { parseXmlLikeTheWebView } from "../test/webViewXml";
import type { TrackRecord } from "../types";
import { ImportPage, importLine } from "./ImportPage";

function track(id: number, name: string, key: string | null = null): TrackRecord {
  return { id, name, path: `/music/${name}.wav`, extension: "wav", track_key: key } as TrackRecord;
}

// The page inside a stand-in for App, which owns the list.
function Harness({ initial }: { initial: TrackRecord[] }) {
  const [tracks, setTracks] = useState(initial);
  return (
    <>
      <ImportPage localTracks={tracks} setLocalTracks={setTracks} />
      <output data-testid="library">
        {tracks.map((t) => `${t.name}:${t.track_key ?? "-"}`).join("|")}
      </output>
    </>
  );
}

const successLine = () => document.querySelector(".import-success > span")?.textContent;

const library = (n: number) => Array.from({ length: n }, (_, i) => track(i + 1, `Track ${i + 1}`));

describe("ImportPage", () => {
  it("draws its heading, note and three actions, and no success box before an import", () => {
    installFakeBridge({ load_library: [] });
    render(<Harness initial={[]} />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("IMPORT");
    expect(
      screen.getByText("Import your music into ZELVØ. Your original files remain unchanged."),
    ).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => [b.textContent, b.className])).toEqual([
      ["IMPORT FOLDER", "import-action"],
      ["SELECT TRACKS", "import-action"],
      ["IMPORT REKORDBOX XML", "import-action"],
    ]);
    expect(document.querySelector(".import-success")).toBeNull();
  });

  it.each([
    [1, 1, "1 track selected for import.  |  TOTAL IN LIBRARY: 1"],
    [0, 4, "0 tracks selected for import.  |  TOTAL IN LIBRARY: 4"],
    [15, 15, "15 tracks selected for import.  |  TOTAL IN LIBRARY: 15"],
  ])("import line for %i of %i", (count, size, line) => {
    expect(importLine(count, size)).toBe(line);
  });

  it("IMPORT FOLDER imports the picked folder and counts the whole reloaded library", async () => {
    const bridge = installFakeBridge({
      "plugin:dialog|open": "/music/new",
      import_music_folder: { found: 5, added: 5, existing: 0, tracks: [] },
      load_library: library(15),
    });
    render(<Harness initial={library(10)} />);
    await userEvent.click(screen.getByRole("button", { name: "IMPORT FOLDER" }));
    await waitFor(() => expect(document.querySelector(".import-success")).not.toBeNull());
    expect(bridge.calls).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false } } },
      { cmd: "import_music_folder", args: { path: "/music/new" } },
      { cmd: "load_library", args: {} },
    ]);
    const box = document.querySelector(".import-success")!;
    expect([...box.children].map((c) => [c.tagName, c.textContent])).toEqual([
      ["STRONG", "IMPORT COMPLETE ✓"],
      ["SPAN", "15 tracks selected for import.  |  TOTAL IN LIBRARY: 15"],
      ["SMALL", "Original files remain unchanged."],
    ]);
  });

  it("SELECT TRACKS imports each picked file in order and counts the files picked", async () => {
    const bridge = installFakeBridge({
      "plugin:dialog|open": ["/m/b.wav", "/m/a.mp3"],
      import_music_file: null,
      load_library: library(12),
    });
    render(<Harness initial={library(10)} />);
    await userEvent.click(screen.getByRole("button", { name: "SELECT TRACKS" }));
    await waitFor(() =>
      expect(successLine()).toBe("2 tracks selected for import.  |  TOTAL IN LIBRARY: 12"),
    );
    expect(bridge.calls).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: {
          options: {
            directory: false,
            multiple: true,
            filters: [
              {
                name: "Audio",
                extensions: ["mp3", "wav", "flac", "aiff", "aif", "m4a", "aac", "ogg"],
              },
            ],
          },
        },
      },
      { cmd: "import_music_file", args: { path: "/m/b.wav" } },
      { cmd: "import_music_file", args: { path: "/m/a.mp3" } },
      { cmd: "load_library", args: {} },
    ]);
  });

  it("a single picked path counts as one track, without the plural s", async () => {
    installFakeBridge({
      "plugin:dialog|open": "/m/one.flac",
      import_music_file: null,
      load_library: library(1),
    });
    render(<Harness initial={[]} />);
    await userEvent.click(screen.getByRole("button", { name: "SELECT TRACKS" }));
    await waitFor(() =>
      expect(successLine()).toBe("1 track selected for import.  |  TOTAL IN LIBRARY: 1"),
    );
  });

  it.each(["IMPORT FOLDER", "SELECT TRACKS", "IMPORT REKORDBOX XML"])(
    "a cancelled picker ends %s without a call or a message",
    async (button) => {
      const bridge = installFakeBridge({ "plugin:dialog|open": null, load_library: [] });
      render(<Harness initial={library(3)} />);
      await userEvent.click(screen.getByRole("button", { name: button }));
      await waitFor(() => expect(bridge.commands()).toEqual(["plugin:dialog|open"]));
      await new Promise((r) => setTimeout(r, 20));
      expect(bridge.commands()).toEqual(["plugin:dialog|open"]);
      expect(document.querySelector(".import-success")).toBeNull();
    },
  );

  it("a failing folder import goes to the console and keeps the count as it was", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({
      "plugin:dialog|open": "/music/a",
      import_music_folder: { found: 1, added: 1, existing: 0, tracks: [] },
      load_library: library(4),
    });
    render(<Harness initial={library(3)} />);
    await userEvent.click(screen.getByRole("button", { name: "IMPORT FOLDER" }));
    await waitFor(() =>
      expect(successLine()).toBe("4 tracks selected for import.  |  TOTAL IN LIBRARY: 4"),
    );
    bridge.on("plugin:dialog|open", "/music/gone");
    bridge.on("import_music_folder", fail("Ordner nicht gefunden"));
    await userEvent.click(screen.getByRole("button", { name: "IMPORT FOLDER" }));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Folder import failed:", "Ordner nicht gefunden"),
    );
    expect(bridge.commands().slice(-2)).toEqual(["plugin:dialog|open", "import_music_folder"]);
    expect(successLine()).toBe("4 tracks selected for import.  |  TOTAL IN LIBRARY: 4");
  });

  it("a failing file import stops the run: earlier files stay, later ones are not tried, no reload", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({
      "plugin:dialog|open": ["/m/1.wav", "/m/2.txt", "/m/3.wav"],
      import_music_file: (args: Record<string, unknown>) => {
        if (args.path === "/m/2.txt") throw "Nicht unterstütztes Format";
        return null;
      },
      load_library: [],
    });
    render(<Harness initial={[]} />);
    await userEvent.click(screen.getByRole("button", { name: "SELECT TRACKS" }));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith("Fehler beim Datei-Import:", "Nicht unterstütztes Format"),
    );
    expect(bridge.callsOf("import_music_file").map((c) => c.args.path)).toEqual([
      "/m/1.wav",
      "/m/2.txt",
    ]);
    expect(bridge.commands()).not.toContain("load_library");
    expect(document.querySelector(".import-success")).toBeNull();
  });

  it.each([
    ["as most tools save it", collectionFile],
    ["saved with a byte-order mark", "\uFEFF" + collectionFile],
  ])(
    "IMPORT REKORDBOX XML writes the agreed keys in library order, then reloads once: a file %s",
    async (_, text) => {
      parseXmlLikeTheWebView();
      let keys: Record<number, string> = {};
      const names = [
        "Ana Kova - Deep Night",
        "Closer (2).wav",
        "Dark & Deep",
        "Peak Time Roller",
        "02. Warm Up Tool.mp3",
      ];
      const current = () =>
        names.map((n, i) => track(i + 1, n, keys[i + 1] ?? (n === "Dark & Deep" ? "1A" : null)));
      const bridge = installFakeBridge({
        "plugin:dialog|open": "/home/dj/rekordbox.xml",
        read_rekordbox_xml: text,
        load_library: () => current(),
        update_track_key: (args: Record<string, unknown>) => {
          keys = { ...keys, [args.trackId as number]: args.trackKey as string };
          return null;
        },
      });
      render(<Harness initial={current()} />);
      await userEvent.click(screen.getByRole("button", { name: "IMPORT REKORDBOX XML" }));
      await waitFor(() => expect(bridge.callsOf("load_library")).toHaveLength(2));
      expect(bridge.calls).toEqual([
        {
          cmd: "plugin:dialog|open",
          args: {
            options: {
              directory: false,
              multiple: false,
              filters: [{ name: "Rekordbox XML", extensions: ["xml"] }],
            },
          },
        },
        { cmd: "read_rekordbox_xml", args: { path: "/home/dj/rekordbox.xml" } },
        { cmd: "load_library", args: {} },
        { cmd: "update_track_key", args: { trackId: 1, trackKey: "8A" } },
        { cmd: "update_track_key", args: { trackId: 2, trackKey: "3A" } },
        { cmd: "update_track_key", args: { trackId: 5, trackKey: "5A" } },
        { cmd: "load_library", args: {} },
      ]);
      await waitFor(() =>
        expect(screen.getByTestId("library")).toHaveTextContent(
          "Ana Kova - Deep Night:8A|Closer (2).wav:3A|Dark & Deep:1A|Peak Time Roller:-|02. Warm Up Tool.mp3:5A",
        ),
      );
      // The key import shows nothing of its own.
      expect(document.querySelector(".import-success")).toBeNull();
    },
  );

  it("a collection that is not well formed still runs the import through to the reload", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({
      "plugin:dialog|open": "/x.xml",
      read_rekordbox_xml: "<DJ_PLAYLISTS><COLLECTION><TRACK Name='A' Tonality='1A'",
      load_library: [track(1, "Z")],
    });
    render(<Harness initial={[]} />);
    await userEvent.click(screen.getByRole("button", { name: "IMPORT REKORDBOX XML" }));
    await waitFor(() => expect(bridge.callsOf("load_library")).toHaveLength(2));
    expect(error).not.toHaveBeenCalled();
  });

  it.each([
    [
      "the file cannot be read",
      { read_rekordbox_xml: fail("Datei ist kein gültiger Text") },
      ["plugin:dialog|open", "read_rekordbox_xml"],
    ],
    [
      "a key update fails",
      {
        read_rekordbox_xml: collectionFile,
        update_track_key: (args: Record<string, unknown>) => {
          if (args.trackId === 2) throw "database is locked";
          return null;
        },
      },
      [
        "plugin:dialog|open",
        "read_rekordbox_xml",
        "load_library",
        "update_track_key",
        "update_track_key",
      ],
    ],
  ])(
    "when %s the key import ends with a console error and no reload",
    async (_case, answers, commands) => {
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const bridge = installFakeBridge({
        "plugin:dialog|open": "/x.xml",
        load_library: [track(1, "Deep Night"), track(2, "Closer"), track(3, "Warm Up Tool")],
        ...answers,
      });
      render(<Harness initial={[]} />);
      await userEvent.click(screen.getByRole("button", { name: "IMPORT REKORDBOX XML" }));
      await waitFor(() => expect(error).toHaveBeenCalledTimes(1));
      expect(error.mock.calls[0][0]).toBe("Fehler beim Rekordbox-Import:");
      expect(bridge.commands()).toEqual(commands);
    },
  );
});
