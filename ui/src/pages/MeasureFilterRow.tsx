// One of the library page's measure filters: its title, then its choice box, its minimum and
// any further controls, which wrap beside the title rather than under it, so a wrapped control
// never reads as part of the next row. The minimum's text and slider wrap as one.
import type { ReactNode } from "react";
import { MeasureSelect } from "./MeasureSelect";
import type { MeasureFilter } from "./libraryView";

const ROW = {
  display: "grid",
  gridTemplateColumns: "minmax(175px, max-content) minmax(0, 1fr)",
  gap: 12,
  alignItems: "center",
} as const;
const CONTROLS = {
  display: "flex",
  flexWrap: "wrap",
  gap: 12,
  alignItems: "center",
} as const;
const MINIMUM = { display: "flex", gap: 12, alignItems: "center" } as const;
const SLIDER = { accentColor: "#8b5cf6" } as const;

export function MeasureFilterRow(props: {
  title: string;
  titleColor?: string;
  label: string;
  minimumLabel: string;
  allText: string;
  value: MeasureFilter;
  onChange: (value: MeasureFilter) => void;
  minimum: number;
  onMinimum: (minimum: number) => void;
  children?: ReactNode;
}) {
  return (
    <div style={ROW}>
      <span style={{ minWidth: 175, color: props.titleColor }}>{props.title}</span>
      <div style={CONTROLS}>
        <MeasureSelect
          label={props.label}
          value={props.value}
          allText={props.allText}
          onChange={props.onChange}
        />
        <span style={MINIMUM}>
          <span>MINIMUM: {props.minimum}</span>
          <input
            type="range"
            aria-label={props.minimumLabel}
            min={0}
            max={100}
            step={5}
            value={props.minimum}
            disabled={props.value === "ALL"}
            style={SLIDER}
            onChange={(e) => props.onMinimum(Number(e.target.value))}
          />
        </span>
        {props.children}
      </div>
    </div>
  );
}
