import { describe, expect, it } from "vitest";
import { collectKeyedTracks, matchKeys } from "./rekordboxKeys";
import collectionFile from "./test/fixtures/rekordbox-collection.xml?raw";
import { parseXmlLikeTheWebView } from "./test/webViewXml";

const collection = (tracks: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><DJ_PLAYLISTS Version="1.0.0"><COLLECTION>${tracks}</COLLECTION></DJ_PLAYLISTS>`;

const library = (...names: string[]) => names.map((name, i) => ({ id: i + 1, name }));

function keysFor(xml: string, names: string[]) {
  return matchKeys(library(...names), collectKeyedTracks(xml));
}

describe("rekordbox key matching", () => {
  it.each([
    {
      case: "one entry",
      xml: collection('<TRACK Name="Deep Night" Tonality="8A"/>'),
      names: ["Artist - Deep Night.mp3"],
      keys: [{ trackId: 1, trackKey: "8A" }],
    },
    {
      case: "two entries agreeing once trimmed",
      xml: collection(
        '<TRACK Name="Deep Night" Tonality="8A"/><TRACK Name="Deep Night" Tonality=" 8A "/>',
      ),
      names: ["Deep Night"],
      keys: [{ trackId: 1, trackKey: "8A" }],
    },
    {
      case: "two entries disagreeing",
      xml: collection(
        '<TRACK Name="Deep Night" Tonality="8A"/><TRACK Name="deep night" Tonality="9A"/>',
      ),
      names: ["Deep Night", "Other"],
      keys: [],
    },
    {
      case: "no entry for the track",
      xml: collection('<TRACK Name="Deep Night" Tonality="8A"/>'),
      names: ["Shallow Day"],
      keys: [],
    },
    {
      case: "an entry without Name matches a name that normalises to the empty text",
      xml: collection('<TRACK Tonality="5A"/><TRACK Name="Title" Tonality="1A"/>'),
      names: ["Artist - (1).mp3", "Title", "Nothing"],
      keys: [
        { trackId: 1, trackKey: "5A" },
        { trackId: 2, trackKey: "1A" },
      ],
    },
    {
      case: "an entry with a blank key takes no part",
      xml: collection(
        '<TRACK Name="Deep Night" Tonality="8A"/><TRACK Name="Deep Night" Tonality="  "/>',
      ),
      names: ["Deep Night"],
      keys: [{ trackId: 1, trackKey: "8A" }],
    },
    {
      case: "playlist TRACK nodes without Tonality beside a key-less name",
      xml:
        '<DJ_PLAYLISTS><COLLECTION><TRACK Tonality="2B"/></COLLECTION><PLAYLISTS><NODE Name="ROOT">' +
        '<NODE Name="Set"><TRACK Key="1"/><TRACK Key="2"/></NODE></NODE></PLAYLISTS></DJ_PLAYLISTS>',
      names: ["(3)"],
      keys: [{ trackId: 1, trackKey: "2B" }],
    },
    {
      case: "TRACK elements at any depth",
      xml: '<A><B><C><TRACK Name="Deep" Tonality="4A"/></C></B></A>',
      names: ["Deep"],
      keys: [{ trackId: 1, trackKey: "4A" }],
    },
    {
      case: "one entry keys several library tracks, in library order",
      xml: collection('<TRACK Name="Zeta" Tonality="7B"/><TRACK Name="Deep Night" Tonality="8A"/>'),
      names: ["B - Deep Night.wav", "Zeta", "A - Deep Night (2).mp3"],
      keys: [
        { trackId: 1, trackKey: "8A" },
        { trackId: 2, trackKey: "7B" },
        { trackId: 3, trackKey: "8A" },
      ],
    },
    {
      case: "a text that is not well formed fails nothing",
      xml: '<DJ_PLAYLISTS><COLLECTION><TRACK Name="Deep Night" Tonality="8A"/><TRACK Name="X" Tonal',
      names: ["Deep Night"],
      // jsdom's parser gives no elements for a broken text; the web view may give the first.
      keys: [],
    },
    { case: "an empty text", xml: "", names: ["Deep Night"], keys: [] },
  ])("$case", ({ xml, names, keys }) => {
    expect(keysFor(xml, names)).toEqual(keys);
  });

  it("drops one leading byte-order mark before parsing", () => {
    parseXmlLikeTheWebView();
    const keys = collectKeyedTracks(collectionFile);
    expect(keys).toHaveLength(6);
    expect(collectKeyedTracks("\uFEFF" + collectionFile)).toEqual(keys);
    expect(collectKeyedTracks("\uFEFF" + collection('<TRACK Name="Deep" Tonality="4A"/>'))).toEqual(
      [{ name: "Deep", tonality: "4A" }],
    );
    // Only the one mark a file starts with; a second is content before the root.
    expect(collectKeyedTracks("\uFEFF\uFEFF" + collectionFile)).toEqual([]);
  });

  it("reads a real collection file: names and keys only, playlists ignored", () => {
    const xml = collectionFile;
    expect(collectKeyedTracks(xml)).toEqual([
      { name: "Deep Night", tonality: "8A" },
      { name: "Warm Up Tool", tonality: "5A" },
      { name: "Peak Time Roller", tonality: "11B" },
      { name: "Peak Time Roller", tonality: "12B" },
      { name: "Closer", tonality: "3A" },
      { name: "Closer", tonality: "3A" },
    ]);
    const names = [
      "Ana Kova - Deep Night",
      "02. Warm Up Tool.mp3",
      "Peak Time Roller",
      "Dark & Deep",
      "Closer (2).wav",
      "Unrelated Track",
      "Someone - Deep Night (1)",
    ];
    expect(keysFor(xml, names)).toEqual([
      { trackId: 1, trackKey: "8A" },
      { trackId: 2, trackKey: "5A" },
      { trackId: 5, trackKey: "3A" },
      { trackId: 7, trackKey: "8A" },
    ]);
  });
});
