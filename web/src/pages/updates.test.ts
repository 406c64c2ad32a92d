import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  checkDue,
  checkForUpdate,
  initialUpdateState,
  installUpdate,
  resetUpdates,
  startUpdateSchedule,
  subscribeUpdates,
  updateState,
  type UpdateEnvironment,
} from './updates';

const at = new Date('2026-03-02T10:00:00Z');

function environment(update: UpdateEnvironment['update'], extra: Partial<UpdateEnvironment> = {}) {
  const calls: Array<string | null> = [];
  const env: UpdateEnvironment = {
    desktop: () => true,
    online: () => true,
    now: () => at,
    update: (version) => {
      calls.push(version);
      return update(version);
    },
    ...extra,
  };
  return { env, calls };
}

afterEach(() => {
  resetUpdates();
  vi.useRealTimers();
});

describe('checkForUpdate', () => {
  it('finds a version, then loses it on a later check', async () => {
    const seen: string[] = [];
    subscribeUpdates((next) => seen.push(next.phase));
    await checkForUpdate(environment(async () => '1.2.0').env);
    expect(updateState()).toMatchObject({
      phase: 'available',
      version: '1.2.0',
      checkedAt: '2026-03-02T10:00:00.000Z',
      message: 'A signed update (v1.2.0) is available.',
    });
    await checkForUpdate(environment(async () => null).env);
    expect(updateState()).toMatchObject({ phase: 'current', version: null, notes: null, message: 'You have the latest version of Velmar CRM.' });
    expect(seen).toStrictEqual(['checking', 'available', 'checking', 'current']);
  });

  it('turns a failure into the fixed sentence and keeps the last check time', async () => {
    await checkForUpdate(environment(async () => null).env);
    await checkForUpdate(
      environment(async () => {
        throw 'Administrator access is required.';
      }, { now: () => new Date('2026-03-05T00:00:00Z') }).env,
    );
    expect(updateState()).toMatchObject({
      phase: 'error',
      message: 'Could not check for updates. Your installed version is still operational; try again later.',
      checkedAt: '2026-03-02T10:00:00.000Z',
    });
  });

  it.each([
    ['outside the desktop app', { desktop: () => false }, 'Updates are available in the installed desktop app.'],
    ['offline', { online: () => false }, 'You are offline. Connect to check for updates.'],
  ])('%s changes only the message', async (_, extra, message) => {
    const { env, calls } = environment(async () => '9.9.9', extra);
    await checkForUpdate(env);
    expect(calls).toStrictEqual([]);
    expect(updateState()).toStrictEqual({ ...initialUpdateState, message });
  });

  it('drops a check that falls during another', async () => {
    let finish: (value: string | null) => void = () => undefined;
    const { env, calls } = environment(() => new Promise((resolve) => (finish = resolve)));
    const first = checkForUpdate(env);
    await checkForUpdate(env);
    finish(null);
    await first;
    expect(calls).toStrictEqual([null]);
  });
});

describe('installUpdate', () => {
  it('asks first and sends nothing when declined', async () => {
    await checkForUpdate(environment(async () => '1.2.0').env);
    const { env, calls } = environment(async () => null);
    const confirm = vi.fn(() => false);
    await installUpdate(confirm, env);
    expect(confirm).toHaveBeenCalledWith('Back up CRM local data, install update v1.2.0, and restart Velmar CRM now?');
    expect(calls).toStrictEqual([]);
  });

  it.each([
    ['Download failed.', 'Update installation encountered an issue. Your CRM database is intact. Please retry.'],
    [
      'The installer was signed for version 1.1.0.',
      'The published release version does not match its signed installer. Velmar must publish the matching installer and signature. Nothing was installed.',
    ],
  ])('installs the found version; failure %j returns to available', async (failure, message) => {
    await checkForUpdate(environment(async () => '1.2.0').env);
    const { env, calls } = environment(async () => {
      throw failure;
    });
    await installUpdate(() => true, env);
    expect(calls).toStrictEqual(['1.2.0']);
    expect(updateState()).toMatchObject({ phase: 'available', version: '1.2.0', message });
  });
});

describe('update schedule', () => {
  it.each([
    [null, true],
    ['2026-03-01T10:00:00.000Z', false],
    ['2026-03-01T09:59:59.999Z', true],
  ])('a check made at %s is due: %s', (checkedAt, due) => {
    expect(checkDue(checkedAt, at.getTime())).toBe(due);
  });

  it('checks at start, then only when due on the hour and on return of the network', async () => {
    vi.useFakeTimers({ now: at });
    let now = at;
    let reply: () => Promise<string | null> = async () => {
      throw 'Sign in to your CRM workspace.';
    };
    const { env, calls } = environment(() => reply(), { now: () => now });
    const stop = startUpdateSchedule(env)!;
    await vi.advanceTimersByTimeAsync(0);
    expect(updateState().phase).toBe('error');
    reply = async () => null;
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(updateState().phase).toBe('current');
    now = new Date(at.getTime() + 23 * 3600000);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(calls).toHaveLength(2);
    now = new Date(at.getTime() + 25 * 3600000);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(calls).toHaveLength(3);
    stop();
    now = new Date(at.getTime() + 50 * 3600000);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(3 * 3600000);
    expect(calls).toHaveLength(3);
  });

  it('does nothing outside the desktop app', () => {
    expect(startUpdateSchedule(environment(async () => null, { desktop: () => false }).env)).toBeUndefined();
  });
});
