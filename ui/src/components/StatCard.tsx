import type { ReactNode } from "react";

export interface StatCardProps {
  t: string;
  v: ReactNode;
  d: string;
  onClick?: () => void;
  className?: string;
}

export function StatCard({ t, v, d, onClick, className }: StatCardProps) {
  return (
    <div
      className={className ? `card ${className}` : "card"}
      onClick={onClick ? () => onClick() : undefined}
    >
      <small>{t}</small>
      <b>{v}</b>
      <span>{d}</span>
    </div>
  );
}
