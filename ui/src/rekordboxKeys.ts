// Takes musical keys over from a rekordbox collection file: every TRACK element with a key,
// at any depth, matched to library tracks by normalised name. A track takes a key only when
// all of its matching elements agree on it.
import { normalizeTrackName } from "./normalizeTrackName";

export interface KeyedTrack {
  name: string;
  tonality: string;
}

export interface KeyUpdate {
  trackId: number;
  trackKey: string;
}

// A text that is not well formed is not an error: the matching uses whatever TRACK elements
// the parser delivers for it, possibly none.
export function collectKeyedTracks(xmlText: string): KeyedTrack[] {
  // Many tools save the collection as UTF-8 with a byte-order mark; the file's text arrives with
  // it in front, where the XML parser takes it for content before the root and finds nothing.
  const text = xmlText.startsWith("\uFEFF") ? xmlText.slice(1) : xmlText;
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, "application/xml");
  } catch {
    return [];
  }
  const keyed: KeyedTrack[] = [];
  for (const element of Array.from(doc.getElementsByTagName("TRACK"))) {
    const tonality = (element.getAttribute("Tonality") ?? "").trim();
    if (tonality === "") continue;
    keyed.push({ name: element.getAttribute("Name") ?? "", tonality });
  }
  return keyed;
}

export function matchKeys(
  library: ReadonlyArray<{ id: number; name: string }>,
  keyed: readonly KeyedTrack[],
): KeyUpdate[] {
  // For each normalised name: the first element's key, and whether every later one agrees.
  const byName = new Map<string, { key: string; agreed: boolean }>();
  for (const { name, tonality } of keyed) {
    const normal = normalizeTrackName(name);
    const seen = byName.get(normal);
    if (seen === undefined) byName.set(normal, { key: tonality, agreed: true });
    else if (seen.key !== tonality) seen.agreed = false;
  }
  const updates: KeyUpdate[] = [];
  for (const track of library) {
    const match = byName.get(normalizeTrackName(track.name));
    if (match?.agreed) updates.push({ trackId: track.id, trackKey: match.key });
  }
  return updates;
}
