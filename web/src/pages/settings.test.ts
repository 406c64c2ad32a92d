import { describe, expect, it, vi } from 'vitest';
import { backupDue, backupStatusLine, checkAndInstall, logoRefusal, restoreBackup, runPageAction, saveBackup, type SettingsApi } from './settings';

const day = 86400;
const now = 1_780_000_000;

describe('backup status', () => {
  it.each([
    ['none', null, true],
    ['6 days ago', now - 6 * day, false],
    ['exactly 7 days ago', now - 7 * day, false],
    ['8 days ago', now - 8 * day, true],
  ])('%s: due %s', (_, last, due) => {
    expect(backupDue(last, now)).toBe(due);
  });

  it('writes the time in the local form, or that there is none', () => {
    expect(backupStatusLine(null)).toBe('No verified backup recorded on this device.');
    expect(backupStatusLine(now)).toBe(`Last verified backup: ${new Date(now * 1000).toLocaleString()}`);
  });
});

describe('logo file', () => {
  it.each([
    [{ type: 'image/png', size: 2000000 }, null],
    [{ type: 'image/webp', size: 10 }, null],
    [{ type: 'image/jpeg', size: 2000001 }, 'Choose a logo smaller than 2 MB.'],
    [{ type: 'image/jpeg', size: 3 * 1024 * 1024 }, 'Choose a logo smaller than 2 MB.'],
    [{ type: 'image/gif', size: 10 }, 'Choose a PNG, JPG or WebP image.'],
    [{ type: 'image/svg+xml', size: 10 }, 'Choose a PNG, JPG or WebP image.'],
    [{ type: '', size: 10 }, 'Choose a PNG, JPG or WebP image.'],
  ])('%o', (file, refusal) => {
    expect(logoRefusal(file)).toBe(refusal);
  });
});

describe('page actions', () => {
  const ok = async () => undefined;
  const failing = (text: string) => async () => {
    throw text;
  };
  it.each([
    ['the action text', async () => 'Done', ok, 'Done'],
    ['nothing', async () => undefined, ok, ''],
    ['the failure unchanged', failing('<b>Administrator access is required.</b>'), ok, '<b>Administrator access is required.</b>'],
    ['the refresh failure over the action text', async () => 'Done', failing('database is locked'), 'database is locked'],
  ])('message is %s', async (_, action, refresh, message) => {
    expect(await runPageAction(action, refresh)).toBe(message);
  });

  it('refreshes after a failed action too', async () => {
    const refresh = vi.fn(ok);
    await runPageAction(failing('x'), refresh);
    expect(refresh).toHaveBeenCalledOnce();
  });
});

function api(backupReply: unknown, updateReplies: Array<string | null> = []) {
  const calls: string[] = [];
  const fake: SettingsApi = {
    backup: async (restore) => {
      calls.push(`backup ${restore}`);
      return backupReply;
    },
    backupStatus: async () => {
      calls.push('status');
      return 1234;
    },
    update: async (version) => {
      calls.push(`update ${version}`);
      return updateReplies.shift() ?? null;
    },
  };
  return { fake, calls };
}

describe('backup and restore', () => {
  it('records the new backup time after a save', async () => {
    const { fake, calls } = api('/media/usb/velmar.db');
    const recorded = vi.fn();
    expect(await saveBackup(fake, recorded)).toBe('Backup verified · /media/usb/velmar.db');
    expect(recorded).toHaveBeenCalledWith(1234);
    expect(calls).toStrictEqual(['backup false', 'status']);
  });

  it('a cancelled dialog reports nothing and keeps the time', async () => {
    const { fake, calls } = api(null);
    const recorded = vi.fn();
    expect(await saveBackup(fake, recorded)).toBe('');
    expect(await restoreBackup(fake)).toBe('');
    expect(recorded).not.toHaveBeenCalled();
    expect(calls).toStrictEqual(['backup false', 'backup true']);
  });

  it('restores', async () => {
    expect(await restoreBackup(api('/backup.db').fake)).toBe('Workspace restored · /backup.db');
  });
});

describe('update check and installation', () => {
  it('reports no newer release without asking', async () => {
    const confirm = vi.fn(() => true);
    expect(await checkAndInstall(api(null).fake, confirm)).toBe('No newer CRM release available.');
    expect(confirm).not.toHaveBeenCalled();
  });

  it.each([
    [true, ['update null', 'update 1.2.0']],
    [false, ['update null']],
  ])('installs only when confirmed (%s)', async (answer, sent) => {
    const { fake, calls } = api(null, ['1.2.0']);
    const confirm = vi.fn(() => answer);
    expect(await checkAndInstall(fake, confirm)).toBe('');
    expect(confirm).toHaveBeenCalledWith('Download and install version 1.2.0?');
    expect(calls).toStrictEqual(sent);
  });
});
