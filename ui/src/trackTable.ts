// A track list in the table form, as the shell sends the library to the page: the key list, then
// each record's values in that order. Without the keys repeated in every record its text is about
// half as long, and a large library's load costs what its text's passage costs. The bridge object
// resolves such an answer as { trackTable: table }; bridge.ts makes the records.
import { TRACK_KEYS, type TrackRecord } from "./types";

export type TrackTable = unknown[][];

/** What the bridge object resolves a track list sent as a table with. */
export interface TrackTableAnswer {
  trackTable: TrackTable;
}

export function isTrackTableAnswer(value: unknown): value is TrackTableAnswer {
  return (
    typeof value === "object" &&
    value !== null &&
    Array.isArray((value as Partial<TrackTableAnswer>).trackTable)
  );
}

/**
 * The records of a table: each row's values under the key list's keys, in the list's order, so
 * each record is the very object the records' own JSON would give.
 */
export function decodeTrackTable(table: TrackTable): TrackRecord[] {
  const keys = table[0] as string[];
  const records: TrackRecord[] = [];
  if (isWritersKeyList(keys)) {
    for (let i = 1; i < table.length; i += 1) records.push(writersRecord(table[i] as never[]));
    return records;
  }
  for (let i = 1; i < table.length; i += 1) {
    const values = table[i];
    const record: Record<string, unknown> = {};
    for (let k = 0; k < keys.length; k += 1) record[keys[k]] = values[k];
    records.push(record as unknown as TrackRecord);
  }
  return records;
}

function isWritersKeyList(keys: readonly string[]): boolean {
  return keys.length === TRACK_KEYS.length && keys.every((key, k) => key === TRACK_KEYS[k]);
}

// A record of the writer's key list as one object literal: the engine makes it in its final
// shape at once, where adding the keys one by one grows it 27 times. In the page's refresh,
// 50,000 tracks decode in about 45 ms this way and in about 110 ms key by key (bench/README.md).
// The literal spells TRACK_KEYS: the type checker holds it to TrackRecord's keys, the decoder's
// tests to TRACK_KEYS' order and places. The values are typed never so that no key needs a cast.
function writersRecord(v: readonly never[]): TrackRecord {
  return {
    id: v[0],
    name: v[1],
    path: v[2],
    extension: v[3],
    imported_at: v[4],
    duration_seconds: v[5],
    bpm: v[6],
    energy: v[7],
    drive: v[8],
    brightness: v[9],
    bass: v[10],
    dna_darkness: v[11],
    dna_punch: v[12],
    dna_groove: v[13],
    dna_atmosphere: v[14],
    analysis_confidence: v[15],
    analysis_version: v[16],
    sort_category: v[17],
    sort_version: v[18],
    sort_status: v[19],
    sort_confidence: v[20],
    track_key: v[21],
    genre: v[22],
    subgenre: v[23],
    sonic_character: v[24],
    exported_at: v[25],
    export_destination: v[26],
  };
}
