// Texts and lists shared by several pages.

/** Extensions (lower case) of the files the program treats as audio tracks. */
export const AUDIO_EXTENSIONS = ["wav", "flac", "mp3", "aiff", "aif", "m4a", "aac", "ogg"] as const;

/** The same eight in the order the audio file picker lists them. */
export const PICKER_AUDIO_EXTENSIONS = [
  "mp3",
  "wav",
  "flac",
  "aiff",
  "aif",
  "m4a",
  "aac",
  "ogg",
] as const;

export function isAudioTrack(track: { extension: string | null }): boolean {
  return (AUDIO_EXTENSIONS as readonly string[]).includes(
    String(track.extension ?? "").toLowerCase(),
  );
}

export const SET_PHASES = ["WARM-UP", "BUILD", "PEAK TIME", "CLOSER"] as const;

/** The only genre and subgenre texts a user can set by hand. */
export const GENRES = ["HOUSE", "TECHNO"] as const;

export const SUBGENRES: Record<string, readonly string[]> = {
  TECHNO: [
    "HYPNOTIC TECHNO",
    "ACID TECHNO",
    "DEEP TECHNO",
    "MINIMAL DEEP TECH",
    "PEAK TIME / DRIVING TECHNO",
    "RAW TECHNO",
    "MELODIC TECHNO",
    "HARD TECHNO",
  ],
  HOUSE: [
    "DEEP HOUSE",
    "TECH HOUSE",
    "MELODIC HOUSE",
    "PROGRESSIVE HOUSE",
    "ORGANIC HOUSE",
    "MINIMAL HOUSE",
  ],
};
