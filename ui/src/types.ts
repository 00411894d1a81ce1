// Shapes of the native commands' answers, exactly as "load_library", "smart_sort_preview" and the
// exports write them. A missing value arrives as null.

export type TrackId = number;

export interface TrackRecord {
  id: TrackId;
  name: string;
  path: string;
  extension: string;
  imported_at: string;
  duration_seconds: number | null;
  bpm: number | null;
  energy: number | null;
  drive: number | null;
  brightness: number | null;
  bass: number | null;
  dna_darkness: number | null;
  dna_punch: number | null;
  dna_groove: number | null;
  dna_atmosphere: number | null;
  analysis_confidence: number | null;
  analysis_version: string | null;
  sort_category: string | null;
  sort_version: string | null;
  sort_status: string | null;
  sort_confidence: number | null;
  track_key: string | null;
  genre: string | null;
  subgenre: string | null;
  sonic_character: string | null;
  exported_at: string | null;
  export_destination: string | null;
}

/**
 * The keys of a track record in the order the native side writes them, "id" first: the key list
 * of a track list sent as a table. The native writer's list is checked against this one by the
 * shell's bridge test; the type check below keeps it to exactly the keys of TrackRecord. The
 * decoder's literal for the writer's records (trackTable.ts) spells it too, held to it by its
 * tests.
 */
export const TRACK_KEYS = [
  "id",
  "name",
  "path",
  "extension",
  "imported_at",
  "duration_seconds",
  "bpm",
  "energy",
  "drive",
  "brightness",
  "bass",
  "dna_darkness",
  "dna_punch",
  "dna_groove",
  "dna_atmosphere",
  "analysis_confidence",
  "analysis_version",
  "sort_category",
  "sort_version",
  "sort_status",
  "sort_confidence",
  "track_key",
  "genre",
  "subgenre",
  "sonic_character",
  "exported_at",
  "export_destination",
] as const satisfies readonly (keyof TrackRecord)[];

// Fails to compile, naming the key, while a key of TrackRecord is missing from TRACK_KEYS.
type ListsEveryKey<Unlisted extends true> = Unlisted;
export type TrackKeysCheck = ListsEveryKey<
  [Exclude<keyof TrackRecord, (typeof TRACK_KEYS)[number]>] extends [never]
    ? true
    : Exclude<keyof TrackRecord, (typeof TRACK_KEYS)[number]>
>;

export interface SortPreviewItem {
  track_id: TrackId;
  name: string;
  category: string;
  status: string;
  confidence: number;
  reason: string;
}

/** `[copied, skipped]`, as the three export commands answer. */
export type ExportCounts = [copied: number, skipped: number];

export type PageKey = "home" | "library" | "import" | "crates" | "export" | "settings" | "sort";

export type SetLocalTracks = (tracks: TrackRecord[]) => void;
export type TogglePreview = (track: TrackRecord) => void;
