import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { invoke } from "./bridge";
import { fail, installFakeBridge, trackTable } from "./test/fakeBridge";
import { analysedTrack, makeTrack } from "./test/tracks";
import { decodeTrackTable, isTrackTableAnswer } from "./trackTable";
import { TRACK_KEYS, type TrackRecord } from "./types";

const fullTrack = analysedTrack(7, {
  name: 'q"b\\s/\b\t\n\f\r\u0001 Beyoncé ‰ 🎧',
  energy: -0,
  drive: 1e-7,
  bpm: 128.5,
  sort_confidence: 1.0000000000000002,
  track_key: "",
  exported_at: null,
});

// JSON text as the native side writes it: -0 stays -0 (JSON.stringify would write 0).
const MINUS_ZERO = "<-0>";
const jsonText = (value: unknown) =>
  JSON.stringify(value, (_, v) => (Object.is(v, -0) ? MINUS_ZERO : v))
    .split(`"${MINUS_ZERO}"`)
    .join("-0.0");
const rowOf = (track: TrackRecord, keys: readonly (keyof TrackRecord)[]) =>
  keys.map((k) => track[k]);

describe("decodeTrackTable", () => {
  // Each table's text against the text of the records' objects: the same values of the same
  // make (-0 included) under the same keys in the same order.
  const reversed = [...TRACK_KEYS].reverse();
  const other = makeTrack(8);
  // A value no other key has under every key, so that a value under a wrong key shows.
  const distinct = Object.fromEntries(
    TRACK_KEYS.map((k, i) => [k, i % 2 ? `${k} ${i}` : i * 1.5]),
  ) as unknown as TrackRecord;
  const cases: { what: string; table: string; objects: string }[] = [
    {
      what: "the writer's key order, every value distinct",
      table: jsonText([TRACK_KEYS, rowOf(distinct, TRACK_KEYS)]),
      objects: jsonText([distinct]),
    },
    {
      what: "the writer's key order",
      table: jsonText([TRACK_KEYS, rowOf(fullTrack, TRACK_KEYS), rowOf(other, TRACK_KEYS)]),
      objects: jsonText([fullTrack, other]),
    },
    {
      what: "another key order",
      table: jsonText([reversed, rowOf(fullTrack, reversed)]),
      objects: jsonText([Object.fromEntries(reversed.map((k) => [k, fullTrack[k]]))]),
    },
    { what: "an empty list", table: jsonText([TRACK_KEYS]), objects: "[]" },
    {
      what: "nulls and a short key list",
      table: '[["b","a"],[null,null],[2.5,"x"],[-0.0,""]]',
      objects: '[{"b":null,"a":null},{"b":2.5,"a":"x"},{"b":-0.0,"a":""}]',
    },
  ];
  it.each(cases)("$what gives the records of the object form", ({ table, objects }) => {
    const decoded: unknown[] = decodeTrackTable(JSON.parse(table));
    const expected: object[] = JSON.parse(objects);
    expect(decoded).toStrictEqual(expected);
    expect(decoded.map((r) => Object.keys(r as object))).toEqual(
      expected.map((o) => Object.keys(o)),
    );
  });

  it("recognises only the bridge's mark of a table", () => {
    expect(isTrackTableAnswer({ trackTable: [] })).toBe(true);
    for (const value of [[], null, undefined, "[]", 3, {}, { tracks: [] }, { trackTable: "[]" }]) {
      expect(isTrackTableAnswer(value)).toBe(false);
    }
  });
});

describe("invoke with a table answer", () => {
  it("resolves a track list sent as a table with its records and every other answer as it is", async () => {
    // The stand-in bridge copies answers through JSON, which writes -0 as 0.
    const tracks = [{ ...fullTrack, energy: 0 }, makeTrack(8, { name: "Other" })];
    installFakeBridge({
      load_library: trackTable(tracks),
      import_music_file: { found: 1, added: 1, existing: 0, tracks: [makeTrack(9)] },
      read_rekordbox_xml: "<xml/>",
      file_exists: false,
      update_track_key: null,
      remove_tracks_from_library: fail("Command failed"),
    });
    const loaded = await invoke("load_library");
    expect(loaded).toEqual(tracks);
    expect(await invoke("import_music_file", { path: "/m/a.mp3" })).toEqual({
      found: 1,
      added: 1,
      existing: 0,
      tracks: [makeTrack(9)],
    });
    expect(await invoke("read_rekordbox_xml", { path: "/x" })).toBe("<xml/>");
    expect(await invoke("file_exists", { path: "/x" })).toBe(false);
    expect(await invoke("update_track_key", { trackId: 1, trackKey: "8A" })).toBeNull();
    await expect(invoke("remove_tracks_from_library", { trackIds: [1] })).rejects.toBe(
      "Command failed",
    );
  });

  it("the library page draws the tracks of a table answer", async () => {
    const bridge = installFakeBridge({
      load_library: trackTable([
        analysedTrack(1, { name: "Second", bpm: 131, track_key: "8A" }),
        makeTrack(2, { name: "First" }),
      ]),
    });
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(bridge.commands()).toEqual(["load_library"]));
    await user.click(screen.getByRole("button", { name: "Library" }));
    const rows = () => [...document.querySelectorAll<HTMLElement>(".table > .track")];
    await waitFor(() => expect(rows()).toHaveLength(2));
    const second = rows().find((r) => r.querySelector("b")?.textContent === "Second")!;
    expect(second).toHaveTextContent("131");
    expect(second).toHaveTextContent("8A");
    expect(rows().map((r) => r.querySelector("b")?.textContent)).toContain("First");
  });
});
