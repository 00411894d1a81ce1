import { Zap } from "lucide-react";
import { PageTitle } from "../components/PageTitle";
import { StatCard } from "../components/StatCard";
import { TrackList } from "../components/TrackList";
import { SET_PHASES } from "../constants";
import { wholePercent } from "../format";
import type { PageKey, TogglePreview, TrackId, TrackRecord } from "../types";

export interface HomePageProps {
  go: (page: PageKey) => void;
  localTracks: TrackRecord[];
  analyseNewTracks: () => void;
  setReviewOnly: (value: boolean) => void;
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
}

const RECENT_COUNT = 4;

export interface HomeCounts {
  health: number;
  newCount: number;
  reviewCount: number;
}

export function homeCounts(tracks: TrackRecord[]): HomeCounts {
  let done = 0;
  let newCount = 0;
  let reviewCount = 0;
  for (const t of tracks) {
    if (t.energy != null && t.sort_category != null) done += 1;
    if (t.energy == null) newCount += 1;
    if (t.sort_status === "REVIEW") reviewCount += 1;
  }
  const health = wholePercent(done, tracks.length);
  return { health, newCount, reviewCount };
}

// An import time as a comparable pair: the whole seconds as the clock reads them (Date.parse of
// the text without its fraction, so the zone rules stay the web view's) and the fraction's
// digits. Times carry up to nine fraction digits; a millisecond clock would order two imports
// within one millisecond by chance and read 23:59:59.999999999 as the next second.
interface ImportTime {
  seconds: number;
  fraction: string;
}

const FRACTION = /^([^.]*[Tt ]\d{2}:\d{2}:\d{2})\.(\d+)(.*)$/;

export function importTime(text: string): ImportTime {
  const split = FRACTION.exec(text);
  const seconds = Date.parse(split ? split[1] + split[3] : text);
  return { seconds: Number.isNaN(seconds) ? -Infinity : seconds, fraction: split ? split[2] : "" };
}

/** Negative when `a` is earlier than `b`, 0 when they are the same time. */
export function compareImportTimes(a: ImportTime, b: ImportTime): number {
  if (a.seconds !== b.seconds) return a.seconds < b.seconds ? -1 : 1;
  // Fraction digits of equal length compare as texts the way they compare as numbers.
  const length = Math.max(a.fraction.length, b.fraction.length);
  const x = a.fraction.padEnd(length, "0");
  const y = b.fraction.padEnd(length, "0");
  return x === y ? 0 : x < y ? -1 : 1;
}

/** The newest tracks by import time, newest first; equal times keep the list's order. One pass,
 * since only a handful are shown out of a library of any size. */
function newest(tracks: TrackRecord[], count: number): TrackRecord[] {
  const best: { t: TrackRecord; time: ImportTime }[] = [];
  for (const t of tracks) {
    const time = importTime(t.imported_at);
    if (best.length === count && compareImportTimes(time, best[count - 1].time) <= 0) continue;
    let at = best.length;
    while (at > 0 && compareImportTimes(best[at - 1].time, time) < 0) at -= 1;
    best.splice(at, 0, { t, time });
    if (best.length > count) best.pop();
  }
  return best.map((b) => b.t);
}

// The page is created afresh at every visit; its figures depend only on App's list.
const summaryCache = new WeakMap<
  TrackRecord[],
  { counts: HomeCounts; recentTracks: TrackRecord[] }
>();
function summary(tracks: TrackRecord[]) {
  let made = summaryCache.get(tracks);
  if (!made) {
    made = { counts: homeCounts(tracks), recentTracks: newest(tracks, RECENT_COUNT) };
    summaryCache.set(tracks, made);
  }
  return made;
}

export function HomePage({
  go,
  localTracks,
  analyseNewTracks,
  setReviewOnly,
  togglePreview,
  playingTrackId,
}: HomePageProps) {
  const { counts, recentTracks } = summary(localTracks);
  const { health, newCount, reviewCount } = counts;
  return (
    <>
      <PageTitle title="HOME" sub="Your library at a glance." />
      <section className="hero">
        <div>
          <small>LIBRARY HEALTH</small>
          <strong>{health}%</strong>
          <p>{`${localTracks.length} tracks  | ${newCount} new  | ${reviewCount} need review`}</p>
        </div>
        <button className="primary" onClick={() => go("sort")}>
          <Zap size={18} /> SMART SORT
        </button>
      </section>
      <div className="grid">
        <StatCard t="NEW TRACKS" v={newCount} d="Ready for analysis" onClick={analyseNewTracks} />
        <StatCard
          t="QUICK REVIEW"
          v={reviewCount}
          d="Need your decision"
          onClick={() => {
            setReviewOnly(true);
            go("library");
          }}
        />
        <StatCard t="SMART CRATES" v={SET_PHASES.length} d="Automatically updated" />
      </div>
      <h2>RECENT TRACKS</h2>
      {/* A fresh list on every draw: the rows fall back to App's values at each redraw. */}
      <TrackList
        tracks={recentTracks.slice()}
        togglePreview={togglePreview}
        playingTrackId={playingTrackId}
      />
    </>
  );
}
