import { Avatar, isImageAvatar } from '../nav/WorkspaceSidebar';
import { LockControls } from '../lock/LockControls';
import type { AppLock } from '../lock/useAppLock';
import { Modal } from './Modal';

const EMBLEM_PATH = '/yorn_emblem.svg';
const AVATAR_PRESETS = ['A', 'Q', '⚡', '🛡️', '🧬', EMBLEM_PATH];

interface Props {
  nodeName: string;
  onNodeName: (name: string) => void;
  avatar: string;
  onAvatar: (avatar: string) => void;
  lock: AppLock;
  onLockNow: () => void;
  onClose: () => void;
}

export function AccountDialog({ nodeName, onNodeName, avatar, onAvatar, lock, onLockNow, onClose }: Props) {
  return (
    <Modal label="Account & Security Profile" onClose={onClose}>
      <h2>👤 Account &amp; Security Profile</h2>
      <label className="field">
        <span>Username / Display Name</span>
        <input type="text" placeholder="Enter your username" value={nodeName} onChange={(e) => onNodeName(e.target.value)} />
      </label>
      <label className="field">
        <span>Avatar (Initials, Emoji, or Image URL)</span>
        <div className="field-row">
          <span className="rail-avatar-btn" style={{ display: 'grid', placeItems: 'center', marginTop: 0 }}>
            <Avatar avatar={avatar} />
          </span>
          <input type="text" value={avatar} onChange={(e) => onAvatar(e.target.value)} />
        </div>
      </label>
      <div className="avatar-presets">
        {AVATAR_PRESETS.map((preset) => (
          <button key={preset} type="button" title={isImageAvatar(preset) ? 'Logo' : preset} onClick={() => onAvatar(preset)}>
            {isImageAvatar(preset) ? <img src={preset} alt="Logo" /> : preset}
          </button>
        ))}
      </div>
      <LockControls lock={lock} onLockNow={onLockNow} />
      <div className="modal-actions">
        <button type="button" className="primary-btn" onClick={onClose}>Done</button>
      </div>
    </Modal>
  );
}
