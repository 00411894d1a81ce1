import { useState } from "react";
import { invoke, openDialog } from "../bridge";
import { PICKER_AUDIO_EXTENSIONS } from "../constants";
import { collectKeyedTracks, matchKeys } from "../rekordboxKeys";
import type { SetLocalTracks, TrackRecord } from "../types";

export interface ImportPageProps {
  localTracks: TrackRecord[];
  setLocalTracks: SetLocalTracks;
}

const FOLDER_PICKER = { directory: true, multiple: false };
const AUDIO_PICKER = {
  directory: false,
  multiple: true,
  filters: [{ name: "Audio", extensions: [...PICKER_AUDIO_EXTENSIONS] }],
};
const REKORDBOX_PICKER = {
  directory: false,
  multiple: false,
  filters: [{ name: "Rekordbox XML", extensions: ["xml"] }],
};

// The success box's line, e.g. "1 track selected for import.  |  TOTAL IN LIBRARY: 12".
export function importLine(count: number, librarySize: number): string {
  const tracks = count + " track" + (count === 1 ? "" : "s");
  return tracks + " selected for import. " + " | " + " TOTAL IN LIBRARY: " + librarySize;
}

export function ImportPage({ localTracks, setLocalTracks }: ImportPageProps) {
  const [importCount, setImportCount] = useState<number | null>(null);

  async function importFolder() {
    const folder = await openDialog(FOLDER_PICKER);
    if (!folder) return;
    try {
      await invoke("import_music_folder", { path: folder });
      const tracks = await invoke<TrackRecord[]>("load_library");
      setLocalTracks(tracks);
      setImportCount(tracks.length);
    } catch (error) {
      console.error("Folder import failed:", error);
    }
  }

  async function selectTracks() {
    const picked = await openDialog(AUDIO_PICKER);
    if (!picked) return;
    const paths = Array.isArray(picked) ? picked : [picked];
    try {
      for (const path of paths) await invoke("import_music_file", { path });
      setLocalTracks(await invoke<TrackRecord[]>("load_library"));
      setImportCount(paths.length);
    } catch (error) {
      console.error("Fehler beim Datei-Import:", error);
    }
  }

  async function importRekordboxKeys() {
    const file = await openDialog(REKORDBOX_PICKER);
    if (!file) return;
    try {
      const text = await invoke<string>("read_rekordbox_xml", { path: file });
      const keyed = collectKeyedTracks(text);
      const library = await invoke<TrackRecord[]>("load_library");
      for (const update of matchKeys(library, keyed)) {
        await invoke("update_track_key", { trackId: update.trackId, trackKey: update.trackKey });
      }
      setLocalTracks(await invoke<TrackRecord[]>("load_library"));
    } catch (error) {
      console.error("Fehler beim Rekordbox-Import:", error);
    }
  }

  return (
    <div className="page">
      <h1>IMPORT</h1>
      <p>Import your music into ZELVØ. Your original files remain unchanged.</p>
      {importCount !== null && (
        <div className="import-success">
          <strong>IMPORT COMPLETE ✓</strong>
          <span>{importLine(importCount, localTracks.length)}</span>
          <small>Original files remain unchanged.</small>
        </div>
      )}
      <div className="import-actions">
        <button className="import-action" onClick={importFolder}>
          IMPORT FOLDER
        </button>
        <button className="import-action" onClick={selectTracks}>
          SELECT TRACKS
        </button>
        <button className="import-action" onClick={importRekordboxKeys}>
          IMPORT REKORDBOX XML
        </button>
      </div>
    </div>
  );
}
