import { PageTitle } from "../components/PageTitle";

export interface SmartSortPageProps {
  onApplied: () => void;
}

export function SmartSortPage(_props: SmartSortPageProps) {
  return <PageTitle title="SMART SORT" sub="Real analysis values → cautious sort suggestions." />;
}
