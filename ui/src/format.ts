// Number rules of the track rows and details.

/** Whole number, halves up (71.5 gives 72). */
export function roundHalfUp(value: number): number {
  const r = Math.floor(value + 0.5);
  return Object.is(r, -0) ? 0 : r;
}

/** The value times 100 with exactly one decimal, an exact tie going up (0.8125 gives "81.3"). */
export function percentOneDecimal(value: number): string {
  return (Math.floor(value * 100 * 10 + 0.5) / 10).toFixed(1);
}

/** A measure in a row: its whole number when finite, else "-". */
export function measureText(value: number | null | undefined): string {
  return typeof value === "number" && Number.isFinite(value) ? String(roundHalfUp(value)) : "-";
}

/** A measure in the details: held to 0..100 and rounded, or null when it has no finite value. */
export function barPercent(value: number | null | undefined): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return roundHalfUp(Math.min(Math.max(value, 0), 100));
}
