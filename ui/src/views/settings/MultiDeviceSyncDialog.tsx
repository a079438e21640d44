import { useEffect, useRef, useState } from 'react';
import { Modal } from '../../dialogs/Modal';

// A preview of multi-device sync: it shows how pairing will look with sample devices, and says so.
// Nothing is sent, received or stored; real pairing with the web companion is the Dira Vodivu's.

export interface SyncDevice {
  id: string;
  name: string;
  type: string;
  multiaddr: string;
  lastSync: string;
  ping: string;
  status: string;
  syncedItemsCount: number;
}

export const SAMPLE_DEVICES: SyncDevice[] = [
  {
    id: 'dev_browser_01',
    name: 'Quorvane Browser Node (Brave)',
    type: 'browser',
    multiaddr: '/ip4/192.168.1.42/tcp/5174/ws',
    lastSync: 'Just now',
    ping: '2ms',
    status: 'online',
    syncedItemsCount: 42,
  },
  {
    id: 'dev_mobile_02',
    name: 'Companion Ghost Client (iPhone)',
    type: 'mobile',
    multiaddr: '/garlic64/quorvane-companion.b32.i2p',
    lastSync: '14 mins ago',
    ping: '68ms',
    status: 'online',
    syncedItemsCount: 38,
  },
];

const LOCAL_MULTIADDR = '/ip4/192.168.1.10/tcp/4001/p2p/12D3KooWQuorvaneSamplePeerId7xK9';
const RELAY_ADDRESS = 'quorvane-relay.b32.i2p:4444';
const LIFETIME_S = 300;
const SYNC_MS = 1400;
const SYNC_NOTE_MS = 4000;
const REVOKE_NOTE_MS = 3000;
const CHANNELS = ['🤖 Auto-Agents & Prompts', '📝 Task Management Lists', '📓 Research Notebooks', '✉️ Ghost Contacts & Mail'];

/** 32 lower-case hex digits from 16 cryptographically random bytes. */
export function newPairingKey(): string {
  return [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** Six digits, 100000 to 999999, shown as three digits, "-", three digits. */
export function newPairingPin(random: () => number = Math.random): string {
  const n = String(100000 + Math.floor(random() * 900000));
  return `${n.slice(0, 3)}-${n.slice(3)}`;
}

export const lifetimeText = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;

interface Props {
  isOpen: boolean;
  onClose: () => void;
  nodeName: string;
  devices: SyncDevice[];
  setDevices: (update: (devices: SyncDevice[]) => SyncDevice[]) => void;
}

export function MultiDeviceSyncDialog({ isOpen, onClose, nodeName, devices, setDevices }: Props) {
  const [key, setKey] = useState('');
  const [pin, setPin] = useState('');
  const [lifetime, setLifetime] = useState(LIFETIME_S);
  const [channels, setChannels] = useState(() => CHANNELS.map(() => true));
  const [syncing, setSyncing] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const rotate = () => {
    setKey(newPairingKey());
    setPin(newPairingPin());
    setLifetime(LIFETIME_S);
  };

  useEffect(() => {
    if (!isOpen) return;
    rotate();
    const tick = setInterval(() => setLifetime((s) => Math.max(0, s - 1)), 1000);
    return () => clearInterval(tick);
  }, [isOpen]);

  useEffect(() => {
    const owned = timers.current;
    return () => owned.forEach(clearTimeout);
  }, []);

  const later = (ms: number, run: () => void) => timers.current.push(setTimeout(run, ms));

  const sync = () => {
    setSyncing(true);
    setMessage('Simulating a sync with the sample devices...');
    later(SYNC_MS, () => {
      setSyncing(false);
      setMessage('✓ Simulation finished: nothing was sent or received.');
      setDevices((list) => list.map((d) => ({ ...d, lastSync: 'Just now', syncedItemsCount: d.syncedItemsCount + 1 + Math.floor(Math.random() * 3) })));
      later(SYNC_NOTE_MS, () => setMessage(null));
    });
  };

  const revoke = (id: string) => {
    if (!window.confirm('Revoke peer encryption key for this device?')) return;
    setDevices((list) => list.filter((d) => d.id !== id));
    setMessage(`Removed sample device ${id} from this preview.`);
    later(REVOKE_NOTE_MS, () => setMessage(null));
  };

  if (!isOpen) return null;
  return (
    <Modal label="Encrypted Multi-Device Sync (P2P Mesh)" onClose={onClose} wide>
      <div className="section-row">
        <h2>
          🔄 Encrypted Multi-Device Sync (P2P Mesh) <span className="model-tag">{nodeName}</span>
        </h2>
        <button type="button" aria-label="Close" onClick={onClose}>✕</button>
      </div>
      <p className="modal-lead">Sync agents, tasks, notebooks, and ghost contacts peer-to-peer across devices with zero cloud telemetry.</p>
      <p className="settings-warning" role="note">
        Preview: the devices below are samples and this dialog sends and receives nothing. To pair the web companion for real, use Dira Vodivu.
      </p>
      {message && <p className="form-note" role="status">{message}</p>}
      <div className="sync-grid">
        <div className="sync-qr" aria-hidden="true" />
        <div className="sync-secrets">
          <div className="field-row">
            <span>
              Ephemeral Pairing Key expires in: <strong data-testid="sync-lifetime">{lifetimeText(lifetime)}</strong>
            </span>
            <button type="button" onClick={rotate}>↻ Rotate Secret Key</button>
          </div>
          <label className="field">
            <span>One-Time Numeric Pairing PIN</span>
            <code data-testid="sync-pin">{pin}</code>
          </label>
          <label className="field">
            <span>ChaCha20-Poly1305 Ephemeral Secret Key</span>
            <code data-testid="sync-key">{key}</code>
          </label>
          <label className="field">
            <span>Local LAN Libp2p Multiaddress</span>
            <code>{LOCAL_MULTIADDR}</code>
          </label>
          <label className="field">
            <span>I2P Ghost Fallback Relay Address</span>
            <code>{RELAY_ADDRESS}</code>
          </label>
        </div>
      </div>
      <p className="settings-note">
        Scan the code or enter the PIN on the browser node (at http://localhost:5174) or a companion device.
      </p>
      <h3>Encrypted CRDT Synchronization Channels</h3>
      <div className="settings-switch-grid">
        {CHANNELS.map((label, i) => (
          <label key={label} className="field-row">
            <input type="checkbox" checked={channels[i]} onChange={(e) => setChannels((c) => c.map((v, j) => (j === i ? e.target.checked : v)))} />
            {label}
          </label>
        ))}
      </div>
      <div className="section-row">
        <h3>Active Paired Devices ({devices.length})</h3>
        <button type="button" disabled={syncing || devices.length === 0} onClick={sync}>
          {syncing ? 'Syncing CRDT...' : '⚡ Sync Mesh Now'}
        </button>
      </div>
      <ul className="sync-devices">
        {devices.map((d) => (
          <li key={d.id}>
            <span aria-hidden="true">{d.type === 'browser' ? '🌐' : d.type === 'mobile' ? '📱' : '💻'}</span>
            <div>
              <strong>{d.name}</strong> <span className="settings-note">{d.ping}</span>
              <div className="settings-note">
                Last sync: {d.lastSync} • {d.syncedItemsCount} items synced
              </div>
            </div>
            <button type="button" onClick={() => revoke(d.id)}>Revoke Key</button>
          </li>
        ))}
      </ul>
      <div className="modal-actions">
        <button type="button" onClick={onClose}>Close</button>
      </div>
    </Modal>
  );
}
