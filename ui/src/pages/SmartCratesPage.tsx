import { useMemo, useState } from "react";
import { PageTitle } from "../components/PageTitle";
import { StatCard } from "../components/StatCard";
import { TrackList } from "../components/TrackList";
import { SET_PHASES } from "../constants";
import type { TogglePreview, TrackId, TrackRecord } from "../types";

export interface SmartCratesPageProps {
  localTracks: TrackRecord[];
  togglePreview: TogglePreview;
  playingTrackId: TrackId | null;
}

const CRATE_GENRES: readonly string[] = ["TECHNO", "HOUSE"];
const SONIC_CHARACTERS: readonly string[] = [
  "DARK & HYPNOTIC",
  "DEEP & GROOVY",
  "DRIVING & POWERFUL",
  "ATMOSPHERIC",
];
const CRATE_PHASES: readonly string[] = SET_PHASES;

// The genre is compared in upper case; character and phase exactly as stored.
const genreOf = (track: TrackRecord) => (track.genre ?? "").toUpperCase();

export function isClassified(track: TrackRecord): boolean {
  return (
    CRATE_GENRES.includes(genreOf(track)) &&
    SONIC_CHARACTERS.includes(track.sonic_character ?? "") &&
    CRATE_PHASES.includes(track.sort_category ?? "")
  );
}

export function SmartCratesPage({
  localTracks,
  togglePreview,
  playingTrackId,
}: SmartCratesPageProps) {
  const [genre, setGenre] = useState(CRATE_GENRES[0]);
  const [character, setCharacter] = useState(SONIC_CHARACTERS[0]);
  const [phase, setPhase] = useState(CRATE_PHASES[0]);
  const [reviewView, setReviewView] = useState(false);

  const counts = useMemo(() => {
    const byGenre = new Map<string, number>();
    const byCharacter = new Map<string, number>();
    const byPhase = new Map<string, number>();
    let review = 0;
    const bump = (map: Map<string, number>, key: string) => map.set(key, (map.get(key) ?? 0) + 1);
    for (const track of localTracks) {
      if (!isClassified(track)) review += 1;
      const g = genreOf(track);
      bump(byGenre, g);
      if (g !== genre) continue;
      bump(byCharacter, track.sonic_character ?? "");
      if (track.sonic_character !== character) continue;
      bump(byPhase, track.sort_category ?? "");
    }
    return { byGenre, byCharacter, byPhase, review };
  }, [localTracks, genre, character]);

  // Built anew at every draw: the list resets its rows to the page's list, as every page does.
  const shown = reviewView
    ? localTracks.filter((track) => !isClassified(track))
    : localTracks.filter(
        (track) =>
          genreOf(track) === genre &&
          track.sonic_character === character &&
          track.sort_category === phase,
      );

  const selected = (current: boolean) => (current && !reviewView ? "selected-crate" : undefined);
  const choose = (set: (value: string) => void, value: string) => () => {
    set(value);
    setReviewView(false);
  };

  return (
    <>
      <PageTitle title="SMART CRATES" sub="GENRE → Ø SONIC CHARACTER → SET PHASE" />
      <h2>GENRE</h2>
      <div className="grid">
        {CRATE_GENRES.map((g) => (
          <StatCard
            key={g}
            t={g}
            v={String(counts.byGenre.get(g) ?? 0)}
            d="Genre"
            onClick={choose(setGenre, g)}
            className={selected(g === genre)}
          />
        ))}
      </div>
      <h2>Ø SONIC CHARACTER</h2>
      <div className="grid">
        {SONIC_CHARACTERS.map((c) => (
          <StatCard
            key={c}
            t={c}
            v={String(counts.byCharacter.get(c) ?? 0)}
            d="Sonic Character"
            onClick={choose(setCharacter, c)}
            className={selected(c === character)}
          />
        ))}
      </div>
      <h2>SET PHASE</h2>
      <div className="grid">
        {CRATE_PHASES.map((p) => (
          <StatCard
            key={p}
            t={p}
            v={String(counts.byPhase.get(p) ?? 0)}
            d="SmartSort Set-Phase"
            onClick={choose(setPhase, p)}
            className={selected(p === phase)}
          />
        ))}
      </div>
      <h2>REVIEW</h2>
      <div className="grid">
        <StatCard
          t="NEEDS REVIEW"
          v={String(counts.review)}
          d="Incomplete classification"
          onClick={() => setReviewView(true)}
          className={reviewView ? "selected-crate" : undefined}
        />
      </div>
      <h2>{reviewView ? "REVIEW" : [genre, character, phase].join(" / ")}</h2>
      <TrackList tracks={shown} togglePreview={togglePreview} playingTrackId={playingTrackId} />
    </>
  );
}
