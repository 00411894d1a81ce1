// One sonic DNA bar of the details panel: label, value and a filled bar.
import { barPercent } from "../format";

export function DnaBar({ label, value }: { label: string; value: number | null }) {
  const percent = barPercent(value);
  return (
    <div className="dna-bar" data-label={label}>
      <div style={{ display: "flex", justifyContent: "space-between", fontSize: 11 }}>
        <span>{label}</span>
        <span>{percent === null ? "?" : `${percent}%`}</span>
      </div>
      <div
        style={{
          height: 6,
          borderRadius: 4,
          background: "rgba(255,255,255,0.1)",
          overflow: "hidden",
        }}
      >
        <div
          className="dna-bar-fill"
          style={{ height: "100%", width: `${percent ?? 0}%`, background: "#8b5cf6" }}
        />
      </div>
    </div>
  );
}
