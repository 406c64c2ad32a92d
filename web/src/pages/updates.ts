// Software updates outside the Settings installation path: one update state
// for the whole interface, the check, and the automatic schedule.
import { crmApi } from '../api';
import { errorText, isDesktopHost } from '../bridge';

export type UpdatePhase = 'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'ready' | 'installing' | 'error';

export interface UpdateState {
  phase: UpdatePhase;
  message: string;
  version: string | null;
  notes: string | null;
  received: number;
  total: number | null;
  checkedAt: string | null;
}

export const initialUpdateState: UpdateState = Object.freeze({
  phase: 'idle',
  message: 'Check for signed updates from Velmar.',
  version: null,
  notes: null,
  received: 0,
  total: null,
  checkedAt: null,
});

let state: UpdateState = initialUpdateState;
let busy = false;
const subscribers = new Set<(next: UpdateState) => void>();

export function updateState(): UpdateState {
  return state;
}

export function subscribeUpdates(subscriber: (next: UpdateState) => void): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

function merge(change: Partial<UpdateState>): void {
  state = { ...state, ...change };
  for (const subscriber of [...subscribers]) subscriber(state);
}

// For tests: back to the state of a fresh interface.
export function resetUpdates(): void {
  state = initialUpdateState;
  busy = false;
  subscribers.clear();
}

// What a check and an installation need from their surroundings.
export interface UpdateEnvironment {
  desktop: () => boolean;
  online: () => boolean;
  update: (version: string | null) => Promise<string | null>;
  now: () => Date;
}

export const liveEnvironment: UpdateEnvironment = {
  desktop: isDesktopHost,
  online: () => navigator.onLine,
  update: (version) => crmApi.update(version),
  now: () => new Date(),
};

// Failures become state; a check never rejects.
export async function checkForUpdate(env: UpdateEnvironment = liveEnvironment): Promise<void> {
  if (busy || state.phase === 'ready' || state.phase === 'installing') return;
  if (!env.desktop()) {
    merge({ message: 'Updates are available in the installed desktop app.' });
    return;
  }
  if (!env.online()) {
    merge({ message: 'You are offline. Connect to check for updates.' });
    return;
  }
  busy = true;
  merge({ phase: 'checking', message: 'Checking for updates…' });
  try {
    const version = await env.update(null);
    const checkedAt = env.now().toISOString();
    if (version) {
      merge({ phase: 'available', version, checkedAt, message: `A signed update (v${version}) is available.` });
    } else {
      merge({ phase: 'current', version: null, notes: null, checkedAt, message: 'You have the latest version of Velmar CRM.' });
    }
  } catch {
    merge({ phase: 'error', message: 'Could not check for updates. Your installed version is still operational; try again later.' });
  } finally {
    busy = false;
  }
}

const mismatchNotice =
  'The published release version does not match its signed installer. Velmar must publish the matching installer and signature. Nothing was installed.';

// Installs the version found by the last check: the native side saves a
// safety copy, installs and restarts, so success never comes back here.
export async function installUpdate(confirm: (question: string) => boolean, env: UpdateEnvironment = liveEnvironment): Promise<void> {
  const version = state.version;
  if (busy || state.phase !== 'available' || !version) return;
  if (!confirm(`Back up CRM local data, install update v${version}, and restart Velmar CRM now?`)) return;
  busy = true;
  merge({ phase: 'installing', message: 'Saving a local database recovery snapshot before installation…' });
  try {
    await env.update(version);
  } catch (failure) {
    const text = errorText(failure);
    const mismatch = text.includes('was signed for version') || text.includes('does not specify the version');
    merge({
      phase: 'available',
      message: mismatch ? mismatchNotice : 'Update installation encountered an issue. Your CRM database is intact. Please retry.',
    });
  } finally {
    busy = false;
  }
}

export const checkInterval = 3600000;
export const checkAge = 86400000;

// A check is due without a successful one in the last day.
export function checkDue(checkedAt: string | null, nowMs: number): boolean {
  return checkedAt === null || nowMs - Date.parse(checkedAt) > checkAge;
}

export function startUpdateSchedule(env: UpdateEnvironment = liveEnvironment): (() => void) | undefined {
  if (!env.desktop()) return undefined;
  const test = () => {
    if (checkDue(state.checkedAt, env.now().getTime())) void checkForUpdate(env);
  };
  test();
  const timer = window.setInterval(test, checkInterval);
  window.addEventListener('online', test);
  return () => {
    window.clearInterval(timer);
    window.removeEventListener('online', test);
  };
}
