import { Zap } from "lucide-react";
import { useState } from "react";
import { errorText, invoke } from "../bridge";
import { PageTitle } from "../components/PageTitle";
import { StatCard } from "../components/StatCard";
import { percentOneDecimal } from "../format";
import type { SortPreviewItem } from "../types";

export interface SmartSortPageProps {
  onApplied: () => void;
}

// Only the first rows are drawn; the counts and the apply cover every item.
const SHOWN_ROWS = 100;
const NO_TRACKS_NOTICE = "No analyzed tracks yet. Analyze tracks in the Library first.";
const SAVED_NOTICE = " sorting suggestions saved in ZELVØ. Original files unchanged.";

export function SmartSortPage({ onApplied }: SmartSortPageProps) {
  const [preview, setPreview] = useState<SortPreviewItem[]>([]);
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState("");

  async function runPreview() {
    setRunning(true);
    setNotice("");
    try {
      const items = await invoke<SortPreviewItem[]>("smart_sort_preview");
      setPreview(items);
      if (items.length === 0) setNotice(NO_TRACKS_NOTICE);
    } catch (error) {
      setNotice(errorText(error));
    } finally {
      setRunning(false);
    }
  }

  async function applySort() {
    try {
      const count = await invoke<number>("apply_smart_sort", {
        trackIds: preview.map((item) => item.track_id),
      });
      setNotice(count + SAVED_NOTICE);
      // App reloads its list on its own; the notice does not wait for it.
      onApplied();
    } catch (error) {
      setNotice(errorText(error));
    }
  }

  const noticeBlock = notice !== "" && <div className="notice">{notice}</div>;
  const countOf = (status: string) => preview.filter((item) => item.status === status).length;

  return (
    <>
      <PageTitle title="SMART SORT" sub="Real analysis values → cautious sort suggestions." />
      <div className="sortbox">
        {preview.length === 0 ? (
          <>
            <Zap size={48} className="bolt" />
            <h2>ANALYSED TRACKS</h2>
            <p>ZELVØ 1.1.0 uses stored BPM + Energy + Analysis Confidence.</p>
            <button className="primary" disabled={running} onClick={runPreview}>
              {running ? "ANALYSING…" : "SMART SORT PREVIEW"}
            </button>
            {noticeBlock}
          </>
        ) : (
          <>
            <h2>{preview.length} TRACKS READY</h2>
            <div className="stats">
              <StatCard t="AUTO" v={String(countOf("AUTO"))} d="≥90% sort confidence" />
              <StatCard t="SUGGESTED" v={String(countOf("SUGGESTED"))} d="70–89% confidence" />
              <StatCard t="REVIEW" v={String(countOf("REVIEW"))} d="Needs your decision" />
            </div>
            <div className="smart-sort-header">
              <span>TRACK / ANALYSIS</span>
              <span>SET PHASE</span>
              <span>STATUS</span>
              <span>CONFIDENCE</span>
            </div>
            <div className="table">
              {preview.slice(0, SHOWN_ROWS).map((item) => (
                <div className="smart-sort-track" key={item.track_id}>
                  <div className="trackname">
                    <b>{item.name}</b>
                    <span>{item.reason}</span>
                  </div>
                  <span>{item.category}</span>
                  <span>{item.status}</span>
                  <span>{percentOneDecimal(item.confidence)}%</span>
                </div>
              ))}
            </div>
            <button className="primary" onClick={applySort}>
              <Zap size={18} /> APPLY SMART SORT
            </button>
            {noticeBlock}
          </>
        )}
      </div>
    </>
  );
}
