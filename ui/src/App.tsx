import { useCallback, useEffect, useRef, useState } from "react";
import { Boxes, House, LibraryBig, Settings, ShieldCheck, Upload, Zap } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { convertFileSrc, invoke } from "./bridge";
import { isAudioTrack } from "./constants";
import logo from "./assets/zelvo-header-logo.png";
import type { PageKey, TrackId, TrackRecord } from "./types";
import { HomePage } from "./pages/HomePage";
import { LibraryPage } from "./pages/LibraryPage";
import { useLibraryViewCache } from "./pages/libraryView";
import { ImportPage } from "./pages/ImportPage";
import { SmartSortPage } from "./pages/SmartSortPage";
import { SmartCratesPage } from "./pages/SmartCratesPage";
import { ExportPage } from "./pages/ExportPage";
import { SettingsPage } from "./pages/SettingsPage";

const NAV: { key: PageKey; icon: LucideIcon; label: string }[] = [
  { key: "home", icon: House, label: "Home" },
  { key: "library", icon: LibraryBig, label: "Library" },
  { key: "import", icon: Upload, label: "Import" },
  { key: "crates", icon: Boxes, label: "Smart Crates" },
  { key: "export", icon: Upload, label: "Export" },
  { key: "settings", icon: Settings, label: "Settings" },
];

// Lets a preview go for good. A paused element keeps fetching its file, whole, and the web view
// opens only a few connections to one server at a time: taking its source away ends the
// download at once, so the next preview never waits for a connection.
function letGo(audio: HTMLAudioElement) {
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
}

export function App() {
  const [page, setPage] = useState<PageKey>("home");
  const [search, setSearch] = useState("");
  const [reviewOnly, setReviewOnly] = useState(false);
  const [localTracks, setLocalTracks] = useState<TrackRecord[]>([]);
  const [playingTrackId, setPlayingTrackId] = useState<TrackId | null>(null);
  // The preview element is not drawn state: swapping it must not redraw anything.
  const preview = useRef<HTMLAudioElement | null>(null);
  // The preview's track as the audio callbacks see it; only setPlaying changes it, together with
  // the drawn state.
  const playingRef = useRef<TrackId | null>(null);
  // The library page is made afresh at every visit; what its view carries over lives here.
  const libraryView = useLibraryViewCache();

  useEffect(() => {
    invoke<TrackRecord[]>("load_library").then(setLocalTracks, (error) => console.error(error));
  }, []);

  const setPlaying = useCallback((id: TrackId | null) => {
    playingRef.current = id;
    setPlayingTrackId(id);
  }, []);

  const togglePreview = useCallback(
    (track: TrackRecord) => {
      const held = preview.current;
      if (held) {
        preview.current = null;
        letGo(held);
        if (playingRef.current === track.id) {
          setPlaying(null);
          return;
        }
      }
      const audio = new Audio(convertFileSrc(track.path));
      // An earlier preview's end arrives late at times: only the current preview may clear the
      // mark.
      const release = () => {
        if (preview.current !== audio) return;
        preview.current = null;
        letGo(audio);
        setPlaying(null);
      };
      audio.addEventListener("ended", release);
      audio.play().catch((error: unknown) => {
        // A start cut short because the preview was let go (replaced or stopped) is no failure.
        if (preview.current !== audio) return;
        console.error("ZELVO PREVIEW ERROR:", error);
        release();
      });
      preview.current = audio;
      setPlaying(track.id);
    },
    [setPlaying],
  );

  const analyseNewTracks = useCallback(async () => {
    const pending = localTracks.filter((t) => t.energy == null && isAudioTrack(t));
    try {
      for (const track of pending) {
        await invoke("analyse_track", { trackId: track.id });
      }
      setLocalTracks(await invoke<TrackRecord[]>("load_library"));
    } catch {
      // A failure ends the run without a message and without a reload.
    }
  }, [localTracks]);

  const onApplied = useCallback(() => {
    invoke<TrackRecord[]>("load_library").then(setLocalTracks, () => {});
  }, []);

  const go = useCallback((key: PageKey) => setPage(key), []);

  // QUICK REVIEW is the only way into the review view; choosing the library from the sidebar
  // (even while it shows) is the way out, so all tracks are never more than one click away.
  const choose = (key: PageKey) => {
    if (key === "library") setReviewOnly(false);
    go(key);
  };

  let content;
  switch (page) {
    case "home":
      content = (
        <HomePage
          go={go}
          localTracks={localTracks}
          analyseNewTracks={analyseNewTracks}
          setReviewOnly={setReviewOnly}
          togglePreview={togglePreview}
          playingTrackId={playingTrackId}
        />
      );
      break;
    case "library":
      content = (
        <LibraryPage
          localTracks={localTracks}
          search={search}
          setSearch={setSearch}
          setLocalTracks={setLocalTracks}
          reviewOnly={reviewOnly}
          setReviewOnly={setReviewOnly}
          togglePreview={togglePreview}
          playingTrackId={playingTrackId}
          viewCache={libraryView}
        />
      );
      break;
    case "import":
      content = <ImportPage localTracks={localTracks} setLocalTracks={setLocalTracks} />;
      break;
    case "sort":
      content = <SmartSortPage onApplied={onApplied} />;
      break;
    case "crates":
      content = (
        <SmartCratesPage
          localTracks={localTracks}
          togglePreview={togglePreview}
          playingTrackId={playingTrackId}
        />
      );
      break;
    case "export":
      content = <ExportPage localTracks={localTracks} setLocalTracks={setLocalTracks} />;
      break;
    case "settings":
      content = <SettingsPage />;
      break;
  }

  return (
    <div className="app">
      <aside>
        <div className="logo">
          <img src={logo} alt="ZELVØ" style={{ width: "100%", height: "auto", display: "block" }} />
        </div>
        <div className="tag">YOUR MUSIC. SORTED. YOUR WAY.</div>
        <nav>
          {NAV.map(({ key, icon: Icon, label }) => (
            <button
              key={key}
              className={page === key ? "active" : undefined}
              onClick={() => choose(key)}
            >
              <Icon size={18} />
              {label}
            </button>
          ))}
        </nav>
        <button className="sortNav" onClick={() => go("sort")}>
          <Zap size={20} /> SMART SORT
        </button>
        <div className="safe">
          <ShieldCheck size={16} /> Original files protected
        </div>
      </aside>
      <main className="page-content" key={page}>
        {content}
      </main>
    </div>
  );
}
