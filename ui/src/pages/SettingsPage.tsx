import { PageTitle } from "../components/PageTitle";

export function SettingsPage() {
  return <PageTitle title="SETTINGS" sub="ZELVØ 1.1.0 · SmartSort" />;
}
