import { SessionPinField } from './SessionPinField';
import type { RootSettings } from '../../root/useRootSettings';
import { writeRaw, RAW_KEYS } from '../../storage/rawKeys';
import type { AuthMethod } from './backup';
import type { PerfProfile, SavedPrefs, VoiceProfile } from './prefs';
import { speakSample } from './speech';
import { TeamHubSection } from './TeamHubSection';
import { SettingRow, Toggle } from './Toggle';

const PROFILES: [PerfProfile, string, string][] = [
  ['eco', 'Whisper (Eco)', 'Max 25% CPU, quiet fans'],
  ['balanced', 'Balanced', 'Max 50% CPU, daily use'],
  ['turbo', 'Turbo', '100% compute, max yield'],
];

export interface GeneralTabProps {
  root: RootSettings;
  nodeName: string;
  setNodeName: (name: string) => void;
  isLightMode: boolean;
  setIsLightMode: (light: boolean) => void;
  prefs: SavedPrefs;
  editPrefs: (patch: Partial<SavedPrefs>) => void;
  keepAwake: boolean;
  setKeepAwake: (on: boolean) => void;
  remoteGrid: boolean;
  setRemoteGrid: (on: boolean) => void;
  voice: VoiceProfile;
  setVoice: (voice: VoiceProfile) => void;
  tools: { label: string; action: () => void }[];
  onReplayTour?: () => void;
}

export function GeneralTab(p: GeneralTabProps) {
  const chooseTheme = (light: boolean) => {
    p.setIsLightMode(light);
    writeRaw(RAW_KEYS.theme, light ? 'light' : 'dark');
  };
  return (
    <div className="settings-tab-body">
      <section className="settings-card" aria-label="Visual Appearance & Theme">
        <h3>Visual Appearance &amp; Theme</h3>
        <p className="settings-note">Choose your preferred interface aesthetic. Changes persist across application restarts.</p>
        <span className="settings-state">{p.isLightMode ? 'Light Mode' : 'Dark Mode'}</span>
        <div className="settings-theme-cards">
          <button type="button" className={!p.isLightMode ? 'theme-card selected' : 'theme-card'} onClick={() => chooseTheme(false)}>
            <strong>🌙 Cyber Dark</strong>
            <span>Tactical obsidian background, neon accents, and cyber-grid contrast for nighttime coding and reduced eye fatigue.</span>
            {!p.isLightMode && <em>✓ SELECTED</em>}
          </button>
          <button type="button" className={p.isLightMode ? 'theme-card selected' : 'theme-card'} onClick={() => chooseTheme(true)}>
            <strong>☀️ Clean Daylight</strong>
            <span>Bright zinc-paper background, high-contrast black typography, and ruby red accents for sunny daytime environments.</span>
            {p.isLightMode && <em>✓ SELECTED</em>}
          </button>
        </div>
      </section>

      <section className="settings-card">
        <label className="field">
          <span>Node Operator Name / AI Alias</span>
          <input type="text" value={p.nodeName} onChange={(e) => p.setNodeName(e.target.value)} />
        </label>
        <p className="settings-note">This name identifies your node in local P2P gossip and ghost mesh handshakes.</p>
      </section>

      <section className="settings-card" aria-label="Hardware Performance Profile">
        <h3>Hardware Performance Profile</h3>
        <p className="settings-note">Balance battery and fan noise against maximum $YORN mining capacity.</p>
        <div className="settings-choice-row" role="group" aria-label="Hardware Performance Profile">
          {PROFILES.map(([value, title, note]) => (
            <button key={value} type="button" aria-pressed={p.prefs.perfProfile === value} onClick={() => p.editPrefs({ perfProfile: value })}>
              <strong>{title}</strong>
              <span>{note}</span>
            </button>
          ))}
        </div>
      </section>

      <section className="settings-card">
        <label className="field">
          <span>Preferred Authentication Mode</span>
          <select value={p.root.defaultAuthMethod} onChange={(e) => p.root.setDefaultAuthMethod(e.target.value as AuthMethod)}>
            <option value="passkey">FaceID / TouchID / WebAuthn MPC Passkey (Recommended)</option>
            <option value="password">Local Device Encrypted Password</option>
            <option value="pin">Hardware Session PIN</option>
          </select>
        </label>
        <p className="settings-note">
          A preference kept with your backup. The app lock (Account &amp; Security) uses a password whatever you choose here.
        </p>
        <SessionPinField />
      </section>

      <section className="settings-card">
        <SettingRow
          title="God Mode System Permissions"
          note="Permit local AI to inspect files and execute allowlisted CLI binaries with explicit prompt confirmation. Off: the chat refuses /run, /mcp and tool requests."
        >
          <Toggle label="God Mode System Permissions" checked={p.root.godModeEnabled} onChange={p.root.setGodModeEnabled} />
        </SettingRow>
        {p.root.godModeEnabled && (
          <label className="field">
            <span>Working Folders for the AI (comma-separated, for your reference):</span>
            <input type="text" value={p.root.allowedPaths} onChange={(e) => p.root.setAllowedPaths(e.target.value)} />
            <span className="settings-note">
              Not enforced here: file edits are limited by the app itself to your Documents, Desktop, Downloads and Projects folders
              and its own data folder.
            </span>
          </label>
        )}
      </section>

      <section className="settings-card" aria-label="AI Voice & Tone">
        <h3>🎙️ AI Voice &amp; Tone</h3>
        <p className="settings-note">Prefer natural/neural OS voices instead of robotic default speech</p>
        <div className="field-row">
          <button type="button" onClick={() => speakSample('Hello! Quorvane Sovereign AI voice is configured and ready.', p.voice)}>
            🔊 Test Voice
          </button>
          <label className="field">
            <span>Voice Gender</span>
            <select
              value={p.voice.gender}
              onChange={(e) => p.setVoice({ gender: e.target.value as VoiceProfile['gender'], tone: p.voice.tone })}
            >
              <option value="female">Female (Natural)</option>
              <option value="male">Male (Natural)</option>
              <option value="auto">Auto (Best Neural)</option>
            </select>
          </label>
          <label className="field">
            <span>Tone &amp; Cadence</span>
            <select value={p.voice.tone} onChange={(e) => p.setVoice({ ...p.voice, tone: e.target.value as VoiceProfile['tone'] })}>
              <option value="warm">Warm &amp; Conversational</option>
              <option value="crisp">Crisp &amp; Fast</option>
              <option value="deep">Deep &amp; Measured</option>
              <option value="calm">Calm &amp; Relaxed</option>
            </select>
          </label>
        </div>
      </section>

      <section className="settings-card settings-switch-grid">
        <SettingRow title="Sound & Chimes" note="Audio alerts for mined blocks & mail">
          <Toggle label="Sound & Chimes" checked={p.prefs.soundAlerts} onChange={(on) => p.editPrefs({ soundAlerts: on })} />
        </SettingRow>
        <SettingRow title="Launch on Startup" note="Starts Quorvane when you log in (a desktop autostart entry, written when you save)">
          <Toggle label="Launch on Startup" checked={p.prefs.autoLaunch} onChange={(on) => p.editPrefs({ autoLaunch: on })} />
        </SettingRow>
        <SettingRow
          title="Keep Awake While Active"
          note="Prevents idle sleep while plugged in (screen can lock). For laptops, set Lid Close → Do nothing."
        >
          <Toggle label="Keep Awake While Active" checked={p.keepAwake} onChange={p.setKeepAwake} />
        </SettingRow>
        <SettingRow
          title="Remote Grid Fallback (On Sleep)"
          note="Opt-in: route tasks to P2P Grid (1 $YORN = 1,000 CU) if your home PC is asleep."
        >
          <Toggle label="Remote Grid Fallback (On Sleep)" checked={p.remoteGrid} onChange={p.setRemoteGrid} />
        </SettingRow>
      </section>

      <section className="settings-card" aria-label="Workspace & App Management Tools">
        <h3>Workspace &amp; App Management Tools</h3>
        <p className="settings-note">Jump straight to Personal AI Memory, Auto-Agents, Dira Vodivu pairing, Knowledge Base, or keyboard shortcuts.</p>
        <div className="field-row">
          {p.tools.map((tool) => (
            <button key={tool.label} type="button" onClick={tool.action}>{tool.label}</button>
          ))}
        </div>
      </section>

      <TeamHubSection />

      {p.onReplayTour && (
        <section className="settings-card">
          <SettingRow title="Welcome Tour" note="Replay the 30-second walkthrough and hardware setup tour.">
            <button type="button" onClick={p.onReplayTour}>Replay Tour</button>
          </SettingRow>
        </section>
      )}
    </div>
  );
}
