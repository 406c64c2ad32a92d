// The Software updates card: the shared update state and a manual check.
import { useEffect, useState } from 'react';
import { windowApi } from '../api';
import { isDesktopHost } from '../bridge';
import { Icon } from '../components/Icon';
import { checkForUpdate, installUpdate, subscribeUpdates, updateState, type UpdatePhase } from './updates';
import './UpdatesCard.css';

const phaseIcons: Partial<Record<UpdatePhase, string>> = {
  checking: '⏳',
  downloading: '⏳',
  installing: '⏳',
  available: '✨',
  ready: '✨',
  error: '⚠️',
};

export function lastCheckedText(checkedAt: string): string {
  const time = new Date(checkedAt);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(time.getHours())}:${pad(time.getMinutes())}`;
}

// `admin`: the signed-in account may install. A salesperson's installation
// can only be refused, so "Download update" is disabled for one; the check
// stays open to everyone.
export function UpdatesCard({ admin }: { admin: boolean }) {
  const [state, setState] = useState(updateState);
  const [installed, setInstalled] = useState('Browser preview');

  useEffect(() => {
    setState(updateState());
    return subscribeUpdates(setState);
  }, []);

  useEffect(() => {
    if (!isDesktopHost()) return;
    let live = true;
    windowApi
      .version()
      .then((version) => live && setInstalled(String(version)))
      .catch(() => live && setInstalled('unknown'));
    return () => {
      live = false;
    };
  }, []);

  const checking = ['checking', 'downloading', 'installing', 'ready'].includes(state.phase);

  return (
    <div className="app-updates">
      <header>
        <div>
          <p className="updates-caption">VELMAR CRM · STABLE OTA RELEASES</p>
          <h3>Signed Software Updates</h3>
          <p>Secure cryptographic OTA updates. Every release artifact is signed with Minisign and verified before execution.</p>
        </div>
        <p className="updates-installed">
          Installed version: <strong>v{installed}</strong>
        </p>
      </header>
      <div className={`update-status-pill phase-${state.phase}`} role="status">
        <span aria-hidden="true">{phaseIcons[state.phase] ?? '✓'}</span>
        <span>{state.message}</span>
        {state.checkedAt && <small>Last checked: {lastCheckedText(state.checkedAt)}</small>}
      </div>
      {state.version && (
        <div className="update-preview">
          <span className="update-badge">NEW RELEASE</span>
          <strong>Version {state.version}</strong>
          <div className="update-notes">
            {state.notes ?? 'Performance optimizations, stability fixes, and feature enhancements from Velmar.'}
          </div>
        </div>
      )}
      <div className="update-actions">
        <button type="button" disabled={checking} onClick={() => void checkForUpdate()}>
          Check for updates
        </button>
        {state.phase === 'available' && (
          <button
            type="button"
            className="primary-button"
            disabled={!admin}
            onClick={() => void installUpdate((question) => window.confirm(question))}
          >
            Download update
          </button>
        )}
      </div>
      <p className="update-notice">
        <Icon name="shield" size={16} />
        <span>
          Checks automatically run when starting online and daily in the background. A full SQLite database snapshot is exported
          before applying updates. Updates never overwrite your workspace data.
        </span>
      </p>
    </div>
  );
}
