import { PageTitle } from "../components/PageTitle";

// Fixed texts: nothing here can be changed, and nothing here changes the interface.
const SETTINGS: ReadonlyArray<[label: string, value: string]> = [
  ["Original File Protection", "ON"],
  ["Smart Sort Suggestions", "ON"],
  ["Reduce Motion", "OFF"],
  ["Version", "1.1.0"],
];

export function SettingsPage() {
  return (
    <>
      <PageTitle title="SETTINGS" sub="ZELVØ 1.1.0 · SmartSort" />
      <div className="settings">
        {SETTINGS.map(([label, value]) => (
          <div key={label}>
            <b>{label}</b>
            <span>{value}</span>
          </div>
        ))}
      </div>
    </>
  );
}
