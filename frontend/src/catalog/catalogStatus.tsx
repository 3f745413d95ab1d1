// The moderation statuses as the catalog screens show them, and the status badge.
import type { LucideIcon } from 'lucide-react';
import { Clock, Layers, CircleMinus, Star, ThumbsUp } from 'lucide-react';
import './catalog.css';

export type CatalogFilter = 'PENDING' | 'APPROVED' | 'SUCCESS' | 'REJECTED' | 'ALL';

export interface StatusInfo {
  value: CatalogFilter;
  label: string;
  color: string;
  Icon: LucideIcon;
  emptyTitle: string;
  emptyText: string;
}

export const STATUSES: StatusInfo[] = [
  { value: 'PENDING', label: 'Pending', color: '#64748b', Icon: Clock, emptyTitle: 'No pending plugins', emptyText: 'All plugins have been processed.' },
  { value: 'APPROVED', label: 'Approved', color: '#f59e0b', Icon: ThumbsUp, emptyTitle: 'No approved plugins', emptyText: 'No plugins are waiting for a description.' },
  { value: 'SUCCESS', label: 'Success', color: '#22c55e', Icon: Star, emptyTitle: 'No successful plugins', emptyText: 'No plugins have been fully approved yet.' },
  { value: 'REJECTED', label: 'Rejected', color: '#ef4444', Icon: CircleMinus, emptyTitle: 'No rejected plugins', emptyText: 'No plugins have been rejected.' },
  { value: 'ALL', label: 'All', color: '#64748b', Icon: Layers, emptyTitle: 'Catalog is empty', emptyText: 'No plugins have been submitted yet.' },
];

export function statusInfo(value: string): StatusInfo | undefined {
  return STATUSES.find((s) => s.value === value);
}

/** The date an entry was added, as in Mar 7, 2026, in the local time zone. */
export function dateAdded(createdAt: string): string {
  const d = new Date(createdAt);
  return Number.isNaN(d.getTime()) ? createdAt : d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export interface CatalogStatusBadgeProps {
  status: string;
  size?: 'md' | 'sm';
  overlay?: boolean;
}

const OVERLAY_BACKING = 'rgba(15, 17, 23, 0.78)';

/** A status outside the four is shown in the muted colour. */
export function CatalogStatusBadge({ status, size = 'md', overlay = false }: CatalogStatusBadgeProps) {
  const color = statusInfo(status)?.color ?? '#64748b';
  const tint = overlay ? { background: '22', border: '55' } : { background: '20', border: '40' };
  // Over a picture the tint lies on a dark backing, so the badge stays readable over a bright one.
  const background = overlay ? `linear-gradient(${color}${tint.background}, ${color}${tint.background}), ${OVERLAY_BACKING}` : `${color}${tint.background}`;
  return (
    <span
      data-testid="status-badge"
      className={`status-badge${size === 'sm' ? ' sm' : ''}${overlay ? ' overlay' : ''}`}
      style={{ color, background, border: `1px solid ${color}${tint.border}` }}
    >
      {status}
    </span>
  );
}
