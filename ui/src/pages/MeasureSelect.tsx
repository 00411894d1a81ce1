// A choice box of the library page's measure filters: "ALL" under its own text, then the measures.
import { MEASURES, type MeasureFilter } from "./libraryView";

export function MeasureSelect(props: {
  label: string;
  value: MeasureFilter;
  allText: string;
  onChange: (value: MeasureFilter) => void;
}) {
  return (
    <select
      className="genre-filter-select"
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value as MeasureFilter)}
    >
      <option value="ALL">{props.allText}</option>
      {MEASURES.map((m) => (
        <option key={m.name} value={m.name}>
          {m.name}
        </option>
      ))}
    </select>
  );
}
