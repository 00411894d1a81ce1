// The bar above the track table while tracks are ticked: the count, genre and subgenre by hand,
// the smart sonic export, removal. Its controls come in groups that wrap as wholes, so a narrow
// window never parts a choice box from its neighbours or a caption from its button.
import { GENRES, SUBGENRES } from "../constants";

export interface SelectionBarProps {
  count: number;
  genre: string;
  subgenre: string;
  removeLabel: string;
  onSelectAll: () => void;
  onGenre: (genre: string) => void;
  onSubgenre: (subgenre: string) => void;
  onApplyGenre: () => void;
  onExport: () => void;
  onRemove: () => void;
  onClear: () => void;
}

const CAPTION = { fontSize: 11, opacity: 0.7 } as const;

export function SelectionBar(props: SelectionBarProps) {
  const { genre, subgenre } = props;
  return (
    <div className="selection-info">
      <div className="selection-group">
        <span>{props.count} TRACKS SELECTED</span>
        <button onClick={props.onSelectAll}>SELECT ALL</button>
      </div>
      <div className="selection-group">
        <select aria-label="Genre" value={genre} onChange={(e) => props.onGenre(e.target.value)}>
          <option value="">GENRE</option>
          {GENRES.map((g) => (
            <option key={g} value={g}>
              {g}
            </option>
          ))}
        </select>
        <select
          aria-label="Subgenre"
          value={subgenre}
          disabled={!genre}
          onChange={(e) => props.onSubgenre(e.target.value)}
        >
          <option value="">SUBGENRE</option>
          {(SUBGENRES[genre] ?? []).map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <button disabled={!genre} onClick={props.onApplyGenre}>
          APPLY GENRE
        </button>
      </div>
      <div className="selection-group">
        <button onClick={props.onExport}>SMART SONIC EXPORT</button>
        <small style={CAPTION}>SONIC DNA → SET PHASE</small>
      </div>
      <div className="selection-group">
        <button onClick={props.onRemove}>{props.removeLabel}</button>
        <button onClick={props.onClear}>CLEAR SELECTION</button>
      </div>
    </div>
  );
}
