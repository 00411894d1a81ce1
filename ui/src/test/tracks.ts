// Track records for component tests: every field present, as "load_library" answers them.
import type { TrackRecord } from "../types";

export function makeTrack(id: number, fields: Partial<TrackRecord> = {}): TrackRecord {
  const name = fields.name ?? `Track ${id}`;
  return {
    id,
    name,
    path: `/music/${name}.wav`,
    extension: "wav",
    imported_at: "2024-01-01T00:00:00+00:00",
    duration_seconds: null,
    bpm: null,
    energy: null,
    drive: null,
    brightness: null,
    bass: null,
    dna_darkness: null,
    dna_punch: null,
    dna_groove: null,
    dna_atmosphere: null,
    analysis_confidence: null,
    analysis_version: null,
    sort_category: null,
    sort_version: null,
    sort_status: null,
    sort_confidence: null,
    track_key: null,
    genre: null,
    subgenre: null,
    sonic_character: null,
    exported_at: null,
    export_destination: null,
    ...fields,
  };
}

/** An analysed track with the given measures (others 50). */
export function analysedTrack(id: number, fields: Partial<TrackRecord> = {}): TrackRecord {
  return makeTrack(id, {
    bpm: 128,
    energy: 50,
    drive: 50,
    brightness: 50,
    bass: 50,
    dna_darkness: 50,
    dna_punch: 50,
    dna_groove: 50,
    dna_atmosphere: 50,
    analysis_version: "ZELVO V3",
    genre: "TECHNO",
    sonic_character: "DARK",
    ...fields,
  });
}
