// Which online peer a plug-in can be pulled from onto this computer.
import type { CompareRow } from './buildCompareRows';
import { compareVersions } from './compareVersions';

/** What the page reads of a peer seen on the network. */
export interface OnlinePeer {
  machine_id: number;
  machine_name: string;
  platform: string;
  ip: string;
  port: number;
}

export interface PullSource {
  machineId: number;
  machineName: string;
  ip: string;
  port: number;
  /** The version the library records for the plug-in on that machine. */
  version: string | null;
}

/** Machine id to the peer's entry; a later entry for the same id replaces an earlier one. */
export function onlineMap<P extends OnlinePeer>(peers: readonly P[]): Map<number, P> {
  return new Map(peers.map((p) => [p.machine_id, p]));
}

/**
 * The peer to pull the row's plug-in from: among the online peers of this page's platform that
 * hold it, the one with the newest version, and among equal versions the first by name.
 */
export function findPullSource(
  row: Pick<CompareRow, 'bundleIdentifier' | 'versions'>,
  currentMachineId: number | null,
  online: ReadonlyMap<number, OnlinePeer>,
  ownPlatform: string | null,
): PullSource | null {
  if (currentMachineId == null || ownPlatform == null) return null;
  const bundleId = row.bundleIdentifier;
  if (bundleId == null || bundleId.startsWith('com.WavesAudio.')) return null;

  let best: PullSource | null = null;
  for (const [machineId, version] of row.versions) {
    if (machineId === currentMachineId) continue;
    const peer = online.get(machineId);
    if (!peer || peer.platform !== ownPlatform) continue;
    const candidate = { machineId, machineName: peer.machine_name, ip: peer.ip, port: peer.port, version };
    if (!best) {
      best = candidate;
      continue;
    }
    const order = compareVersions(candidate.version, best.version);
    if (order > 0 || (order === 0 && candidate.machineName.localeCompare(best.machineName) < 0)) best = candidate;
  }
  return best;
}
