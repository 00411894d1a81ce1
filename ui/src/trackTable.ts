// A track list in the table form, as the shell sends the library to the page: the key list, then
// each record's values in that order. Without the keys repeated in every record its text is about
// half as long, and a large library's load costs what its text's passage costs. The bridge object
// resolves such an answer as { trackTable: table }; bridge.ts makes the records.
import type { TrackRecord } from "./types";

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
// Uses nothing outside its body: the benchmarks run its source in the real window's page.
export function decodeTrackTable(table: TrackTable): TrackRecord[] {
  const keys = table[0] as string[];
  const records: TrackRecord[] = [];
  for (let i = 1; i < table.length; i += 1) {
    const values = table[i];
    const record: Record<string, unknown> = {};
    for (let k = 0; k < keys.length; k += 1) record[keys[k]] = values[k];
    records.push(record as unknown as TrackRecord);
  }
  return records;
}
