import { useEffect, useLayoutEffect, useState } from 'react';
import { errorText, invokeOrPreviewBare } from '../../bridge/invoke';
import type { TeamHubStatus } from '../../bridge/records';
import { DEFAULT_HUB_PORT, DEFAULT_TEAM_BRAIN_CONFIG, readTeamBrainConfig, saveTeamBrainConfig, type TeamBrainConfig } from '../../team/config';
import { testTeamHub } from '../../team/hubClient';
import { generateHubPin, hubPinProblem, readHubPort } from '../../team/hubPin';

const ROLE_LABEL: Record<TeamBrainConfig['role'], string> = {
  hub: '🏢 Office Brain Hub',
  satellite: '🛰️ Team Satellite',
  solo: 'Solo Mode',
};

/** The Raro Zerov role and this desktop's hub. Every edit is stored at once. */
export function TeamHubSection() {
  // A stored record may lack fields; the page edits a whole one.
  const [config, setConfig] = useState<TeamBrainConfig>(() => ({ ...DEFAULT_TEAM_BRAIN_CONFIG, ...readTeamBrainConfig() }));
  const [portField, setPortField] = useState(() => String(config.hubPort || DEFAULT_HUB_PORT));
  const [portError, setPortError] = useState('');
  const [hub, setHub] = useState<TeamHubStatus | null>(null);
  const [hubMessage, setHubMessage] = useState('');
  const [generatedPin, setGeneratedPin] = useState('');
  const [testResult, setTestResult] = useState('');

  // Stored on mount and on every change, like the other at-once settings.
  useEffect(() => saveTeamBrainConfig(config), [config]);
  // Asked before the first paint, so the answer travels while the page is drawn.
  useLayoutEffect(() => {
    invokeOrPreviewBare<TeamHubStatus>('get_team_hub_status_cmd').then(setHub, () => undefined);
  }, []);

  const update = (patch: Partial<TeamBrainConfig>) => setConfig((c) => ({ ...c, ...patch }));

  const editPort = (field: string) => {
    setPortField(field);
    const checked = readHubPort(field, DEFAULT_HUB_PORT);
    if (checked.ok) {
      setPortError('');
      update({ hubPort: checked.port });
    } else {
      setPortError(checked.error);
    }
  };

  const generatePin = () => {
    const pin = generateHubPin();
    setGeneratedPin(pin);
    update({ teamPin: pin });
  };

  const startOrStop = async () => {
    if (hub?.running) {
      try {
        setHub(await invokeOrPreviewBare<TeamHubStatus>('stop_team_hub_cmd'));
        setHubMessage('Office Brain Hub stopped.');
      } catch (error) {
        setHubMessage(`Hub requires native Desktop runtime (${errorText(error)})`);
      }
      return;
    }
    const port = readHubPort(portField, DEFAULT_HUB_PORT);
    if (!port.ok) {
      setHubMessage(`✕ ${port.error}`);
      return;
    }
    const pinProblem = hubPinProblem(config.teamPin);
    if (pinProblem) {
      setHubMessage(`✕ ${pinProblem}`);
      return;
    }
    try {
      const status = await invokeOrPreviewBare<TeamHubStatus>('start_team_hub_cmd', {
        port: port.port,
        teamName: config.teamName,
        teamPin: config.teamPin.trim(),
      });
      setHub(status);
      setHubMessage(`✓ Office Brain Hub active at ${status.lan_url}`);
    } catch (error) {
      setHubMessage(`Hub requires native Desktop runtime (${errorText(error)})`);
    }
  };

  const test = async () => {
    setTestResult('Testing connection...');
    const health = await testTeamHub(config.hubUrl, config.teamPin);
    setTestResult(
      health.ok ? `✓ Connected to "${health.team_name}" (${health.docs_count} shared docs, ${health.tasks_count} tasks)` : `✕ ${health.error}`,
    );
  };

  return (
    <section className="settings-card" aria-label="Raro Zerov & Multi-PC Collaboration" data-hub-known={hub ? 'yes' : 'no'}>
      <h3>Raro Zerov &amp; Multi-PC Collaboration (Option B)</h3>
      <p className="settings-note">
        Pool GPU power on one Office Brain Hub while employee Desktops earn PoCD &amp; referral rewards and share company Knowledge &amp; Projects.
      </p>
      <span className="settings-state" data-testid="team-role">{ROLE_LABEL[config.role] ?? ROLE_LABEL.solo}</span>
      <div className="field-row" role="group" aria-label="Team role">
        <button type="button" aria-pressed={config.role === 'solo'} onClick={() => update({ role: 'solo' })}>Solo (Personal PC)</button>
        <button type="button" aria-pressed={config.role === 'hub'} onClick={() => update({ role: 'hub' })}>🏢 Host Office Brain Hub</button>
        <button type="button" aria-pressed={config.role === 'satellite'} onClick={() => update({ role: 'satellite' })}>
          🛰️ Connect as Employee Satellite
        </button>
      </div>

      {config.role === 'hub' && (
        <div className="settings-subsection">
          <label className="field">
            <span>Team Name</span>
            <input type="text" value={config.teamName} onChange={(e) => update({ teamName: e.target.value })} />
          </label>
          <label className="field">
            <span>LAN Port</span>
            <input type="text" inputMode="numeric" value={portField} onChange={(e) => editPort(e.target.value)} />
            {portError && <span className="form-error" role="alert">{portError}</span>}
          </label>
          <label className="field">
            <span>Team Access PIN</span>
            <div className="field-row">
              <input type="text" inputMode="numeric" autoComplete="off" value={config.teamPin} onChange={(e) => update({ teamPin: e.target.value })} />
              <button type="button" onClick={generatePin}>🎲 Generate PIN</button>
            </div>
            {generatedPin && generatedPin === config.teamPin && (
              <span className="form-note" data-testid="generated-pin">
                New PIN: {generatedPin}. Give it to your team; their Desktops need it to connect.
              </span>
            )}
          </label>
          <p className="settings-note" data-testid="hub-status">
            {hub?.running
              ? `Listening on ${hub.lan_url} (${hub.docs_count} shared docs)`
              : 'Start the Hub on this workstation so employee Desktops can connect over office LAN.'}
          </p>
          <button type="button" className="primary-btn" onClick={() => void startOrStop()}>
            {hub?.running ? 'Stop Office Hub' : 'Start Office Hub'}
          </button>
          {hubMessage && <p className="settings-note" data-testid="hub-message">{hubMessage}</p>}
        </div>
      )}

      {config.role === 'satellite' && (
        <div className="settings-subsection">
          <label className="field">
            <span>Office Hub LAN URL</span>
            <input type="url" placeholder="http://192.168.1.20:8095" value={config.hubUrl} onChange={(e) => update({ hubUrl: e.target.value })} />
          </label>
          <label className="field">
            <span>Team Access PIN</span>
            <input type="password" autoComplete="off" value={config.teamPin} onChange={(e) => update({ teamPin: e.target.value })} />
          </label>
          <div className="field-row">
            <button type="button" onClick={() => void test()}>Test Hub</button>
            {testResult && <span data-testid="hub-test">{testResult}</span>}
          </div>
          <label className="field-row">
            <input type="checkbox" checked={config.shareKnowledge} onChange={(e) => update({ shareKnowledge: e.target.checked })} />
            Query Shared Company Knowledge (RAG)
          </label>
          <label className="field-row">
            <input type="checkbox" checked={config.shareOllamaGpu} onChange={(e) => update({ shareOllamaGpu: e.target.checked })} />
            Use Hub GPU for Heavy Inference
          </label>
          <label className="field-row">
            <input
              type="checkbox"
              checked={config.shareRozeVazaviProjects}
              onChange={(e) => update({ shareRozeVazaviProjects: e.target.checked })}
            />
            Sync Shared RozeVazavi Projects
          </label>
          <label className="field">
            <span>Optional Corporate Treasury Payout Wallet (Leave blank to keep individual employee wallet)</span>
            <input
              type="text"
              placeholder="Optional Solana Treasury Address"
              value={config.orgPayoutAddress}
              onChange={(e) => update({ orgPayoutAddress: e.target.value })}
            />
          </label>
        </div>
      )}
    </section>
  );
}
