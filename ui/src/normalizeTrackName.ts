// Library names and rekordbox collection names are compared in one normal form: lower case,
// without a file extension, a leading track number, an "Artist - " prefix or a copy number.
// Each pattern runs once, in this order; JavaScript's \s already covers line breaks and
// no-break spaces, and its dot stops at line breaks.
const AUDIO_EXTENSION = /\.(mp3|wav|flac|aiff|aif|m4a|aac|ogg)$/i;
const TRACK_NUMBER = /^\d+\.\s*/;
const ARTIST_PREFIX = /^.*?\s-\s/;
const COPY_NUMBER = /\s*\(\d+\)\s*$/;
const WHITE_SPACE_RUN = /\s+/g;

export function normalizeTrackName(name: string): string {
  return name
    .toLowerCase()
    .replace(AUDIO_EXTENSION, "")
    .replace(TRACK_NUMBER, "")
    .replace(ARTIST_PREFIX, "")
    .replace(COPY_NUMBER, "")
    .replace(WHITE_SPACE_RUN, " ")
    .trim();
}
