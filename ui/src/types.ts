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
