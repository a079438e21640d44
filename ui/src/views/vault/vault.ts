// Veziv Erodu's rules. Only a metadata record is kept per file: its bytes are never read, stored,
// encrypted or sharded; the cipher names, identifiers and swarm figures are captions.
import { endpoint } from '../../endpoints';
import { bool, listOf, num, oneOf, record, str, withDefault, type Shape } from '../../storage/shapes';

/** Stored through the prefixing helper, so it lands under "quorvane_quorvane_drive_vault_files". */
export const VAULT_KEY = 'quorvane_drive_vault_files';

export const VAULT_CATEGORIES = ['documents', 'invoices', 'media', 'keys'] as const;
export type VaultCategory = (typeof VAULT_CATEGORIES)[number];

export interface VaultFile {
  id: string;
  name: string;
  category: VaultCategory;
  sizeFormatted: string;
  sizeBytes: number;
  uploadedAt: string;
  encryptionAlgo: string;
  ipfsCid: string;
  isPinned: boolean;
  mimeType: string;
  contentPreview: string;
}

export const vaultFileShape: Shape<VaultFile> = record<VaultFile>({
  id: str,
  name: str,
  category: oneOf(...VAULT_CATEGORIES),
  sizeFormatted: str,
  sizeBytes: num,
  uploadedAt: str,
  encryptionAlgo: str,
  ipfsCid: str,
  isPinned: bool,
  mimeType: withDefault(str, 'application/octet-stream'),
  contentPreview: withDefault(str, ''),
});
export const vaultListShape = listOf(vaultFileShape);

const MIB = 1_048_576;

/** "2.4 MB" above one MiB, else whole KiB ("480 KB", at least "1 KB"). */
export function sizeText(bytes: number): string {
  if (bytes > MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

/** The category an upload is filed under (letter case counts, as on a case-sensitive disk). */
export function categoryOf(name: string, type: string): VaultCategory {
  if (name.includes('invoice') || name.includes('bill') || name.endsWith('.xlsx') || name.endsWith('.csv')) return 'invoices';
  if (type.startsWith('image/') || type.startsWith('audio/') || type.startsWith('video/')) return 'media';
  if (name.endsWith('.dat') || name.endsWith('.key') || name.endsWith('.pem')) return 'keys';
  return 'documents';
}

const CID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/** "Qm" and 44 letters and digits drawn at random (a made-up content identifier). */
export function randomCid(bytes: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  let out = 'Qm';
  // Rejection sampling keeps every character equally likely.
  while (out.length < 46) {
    for (const b of bytes(64)) {
      if (b < 248 && out.length < 46) out += CID_ALPHABET[b % 62];
    }
  }
  return out;
}

/** The record of one chosen file (name, size and type only; its contents are not read). */
export function recordOf(
  file: { name: string; size: number; type: string },
  index: number,
  now: Date,
  cid: string = randomCid(),
): VaultFile {
  return {
    id: `file-${now.getTime()}-${index}`,
    name: file.name,
    category: categoryOf(file.name, file.type),
    sizeFormatted: sizeText(file.size),
    sizeBytes: file.size,
    uploadedAt: 'Just now',
    encryptionAlgo: 'AES-256-GCM',
    ipfsCid: cid,
    isPinned: true,
    mimeType: file.type || 'application/octet-stream',
    contentPreview: `Locally encrypted document: ${file.name}. Sealed with Passkey MPC key on ${now.toLocaleDateString()}.`,
  };
}

/** What an upload says it did: it keeps names, sizes and identifiers, never contents. */
export function uploadNotice(names: readonly string[]): string {
  return names.length === 1
    ? `Recorded "${names[0]}" in Veziv Erodu: name, size and content identifier only; the file's contents are not kept.`
    : `Recorded ${names.length} files in Veziv Erodu: names, sizes and content identifiers only; the files' contents are not kept.`;
}

/** The note "Decrypt & Download" saves: a text file named after the record, holding its preview. */
export function exportNote(file: VaultFile): { name: string; type: string; text: string } {
  const text =
    file.contentPreview ||
    `Decrypted content of ${file.name}\n\nCryptographic CID: ${file.ipfsCid}\nDecryption Engine: Local Edge Hardware Key`;
  return { name: `${file.name}.txt`, type: 'text/plain', text };
}

/** "QmAbCdEfGh...uvwxyz": the first ten characters and the last six. */
export function shortCid(cid: string): string {
  return cid.length > 16 ? `${cid.slice(0, 10)}...${cid.slice(-6)}` : cid;
}

export const LINK_WINDOWS = [
  { value: '1h', label: '1 Hour' },
  { value: '24h', label: '24 Hours' },
  { value: 'permanent', label: 'Permanent' },
] as const;
export type LinkWindow = (typeof LINK_WINDOWS)[number]['value'];

const gateway = () => endpoint('vault_share_gateway');

export function shownLink(file: VaultFile, window: LinkWindow): string {
  return `${gateway()}/ipfs/${encodeURIComponent(file.ipfsCid)}?exp=${window}`;
}

export function copiedLink(file: VaultFile, window: LinkWindow): string {
  return `${gateway()}/ipfs/${encodeURIComponent(file.ipfsCid)}?token=${encodeURIComponent(file.id)}&exp=${window}`;
}

export const QUOTAS_GB = [5, 10, 20, 50, 100];

export interface Allocation {
  /** MiB in use with one decimal. */
  usedText: string;
  /** The bar's width in percent (magnified eight times so a small vault shows). */
  barPercent: number;
}

export function allocation(files: readonly VaultFile[], quotaGb: number): Allocation {
  const used = files.reduce((sum, f) => sum + f.sizeBytes, 0) / MIB;
  return { usedText: used.toFixed(1), barPercent: Math.min(100, (used / (quotaGb * 1024)) * 100 * 8) };
}

export const CATEGORY_TABS: readonly { id: 'all' | VaultCategory; label: string }[] = [
  { id: 'all', label: 'All Files' },
  { id: 'documents', label: 'Documents' },
  { id: 'invoices', label: 'Finance & Sheets' },
  { id: 'media', label: 'Media' },
  { id: 'keys', label: 'Keys & Seeds' },
];

export const CATEGORY_ICONS: Record<VaultCategory, string> = { documents: '📄', invoices: '💼', media: '🎨', keys: '🔑' };

export function visibleFiles(files: readonly VaultFile[], category: 'all' | VaultCategory, search: string): VaultFile[] {
  const needle = search.trim().toLowerCase();
  return files.filter(
    (f) =>
      (category === 'all' || f.category === category) &&
      (!needle || f.name.toLowerCase().includes(needle) || f.ipfsCid.toLowerCase().includes(needle)),
  );
}

export function demoVault(): VaultFile[] {
  const file = (
    id: string,
    name: string,
    category: VaultCategory,
    sizeFormatted: string,
    sizeBytes: number,
    uploadedAt: string,
    encryptionAlgo: string,
    isPinned: boolean,
    mimeType: string,
    ipfsCid: string,
    contentPreview: string,
  ): VaultFile => ({ id, name, category, sizeFormatted, sizeBytes, uploadedAt, encryptionAlgo, ipfsCid, isPinned, mimeType, contentPreview });
  return [
    file('file-1', 'Quorvane_Ecosystem_Whitepaper_v2.4.pdf', 'documents', '2.4 MB', 2_516_582, 'Today, 08:30 AM', 'AES-256-GCM', true, 'application/pdf',
      'QmXoypizjW3WknFiJnKLwHCnL72vedxjQkDDP1mXWo6uco', 'The protocol whitepaper: local-first inference, the peer mesh and how compute is bartered between nodes.'),
    file('file-2', 'Treasury_Balance_Sheet_Q4.xlsx', 'invoices', '480 KB', 491_520, 'Yesterday, 14:15 PM', 'ChaCha20-Poly1305', true,
      'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
      'QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o', 'Quarter-end treasury balances, reserve ratios and the node reward pool by month.'),
    file('file-3', 'Executive_Research_Brief.docx', 'documents', '1.2 MB', 1_258_291, 'Yesterday, 10:20 AM', 'AES-256-GCM', false,
      'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      'QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG', 'A two-page brief on private retrieval for small teams, with three recommendations.'),
    file('file-4', 'Ghost_Node_MPC_Key_Backup.dat', 'keys', '32 KB', 32_768, 'Oct 30, 2026', 'MPC-Hardware-Sealed', true, 'application/octet-stream',
      'QmZ4tDuvesekSs4qM5ZBKpXiZGun7S2CYtEZRB3DYXkjGx', 'A sealed backup of the node’s signing key shares; it opens only on this device.'),
    file('file-5', 'Client_Invoice_INV-2026-089.pdf', 'invoices', '150 KB', 153_600, 'Oct 28, 2026', 'AES-256-GCM', false, 'application/pdf',
      'QmPChd2hVbrJ6bfo3WBcTW4iZnpHm8TEzWkLHmLpXhF68A', 'Invoice INV-2026-089 for 120 hours of private model hosting, due in 30 days.'),
    file('file-6', 'Synthesized_Podcast_Ep14.mp3', 'media', '8.4 MB', 8_808_038, 'Oct 26, 2026', 'AES-256-GCM', true, 'audio/mp3',
      'QmSrPmbaUKA3ZodhzPWZnpFgcPMFWF4QsxXbkWfEptTBJd', 'Episode 14: a synthesized conversation about keeping personal data on the device.'),
  ];
}
