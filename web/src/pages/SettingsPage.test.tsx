import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setChannel } from '../bridge';
import { emptySnapshot, type SessionStatus } from '../records';
import { SettingsPage } from './SettingsPage';
import { checkForUpdate, resetUpdates } from './updates';

const account = (role: string) => ({ email: 'ann@x.test', name: 'Ann', picture: null, role, workspace: 'ws-1' });

function host(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  setChannel({
    post: async ({ cmd, args }) => {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) return { err: `Command ${cmd} not found` };
      try {
        return { ok: await handler(args) };
      } catch (error) {
        return { err: String(error) };
      }
    },
  });
  return calls;
}

async function mount(session: SessionStatus, refresh = vi.fn(async () => undefined)) {
  await act(async () => {
    render(<SettingsPage session={session} data={emptySnapshot} refresh={refresh} online replayGuide={() => undefined} />);
  });
  return refresh;
}

const open = async (label: string) => {
  await act(async () => {
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Settings sections' })).getByRole('button', { name: new RegExp(label) }));
  });
};

afterEach(() => {
  setChannel(undefined);
  resetUpdates();
  vi.restoreAllMocks();
});

describe('SettingsPage', () => {
  it('locks administration for a salesperson', async () => {
    host({ backup_status: () => null });
    await mount({ account: account('salesperson'), device: 'd', portal: true, updater: true });
    expect(screen.getByText('Salesperson')).toBeTruthy();
    expect((screen.getByLabelText('Company name') as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Save to portal' })).toBeNull();
    await open('Backups');
    expect(screen.getByRole('button', { name: 'Save backup' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Restore backup' })).toHaveProperty('disabled', true);
    await open('Connected services');
    expect(screen.getByRole('button', { name: 'Check for updates' })).toHaveProperty('disabled', true);
    await open('Software updates');
    expect(screen.getByRole('button', { name: 'Check for updates' })).toHaveProperty('disabled', false);
  });

  it('saves a backup, shows its path and time; declining a restore sends nothing', async () => {
    let recorded: number | null = null;
    const calls = host({
      backup_status: () => recorded,
      backup_file: () => {
        recorded = Math.floor(Date.now() / 1000);
        return '/media/usb/<crm>.db';
      },
    });
    const refresh = await mount({ account: account('administrator'), device: 'd', portal: true });
    await open('Backups');
    expect(screen.getByText('No verified backup recorded on this device.')).toBeTruthy();
    expect(document.querySelector('.backup-reminder')).not.toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save backup' }));
    });
    expect(screen.getByRole('status').textContent).toBe('Backup verified · /media/usb/<crm>.db');
    expect(screen.getByText(/^Last verified backup: /)).toBeTruthy();
    expect(document.querySelector('.backup-reminder')).toBeNull();
    expect(refresh).toHaveBeenCalledOnce();

    const confirm = vi.fn(() => false);
    window.confirm = confirm;
    const before = calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Restore backup' }));
    expect(confirm).toHaveBeenCalledWith('Replace this workspace with a validated backup?');
    expect(calls.length).toBe(before);
  });

  it('shows unconfigured services without an update button', async () => {
    host({ backup_status: () => null });
    await mount({ account: account('administrator'), device: 'd', portal: false, updater: false });
    await open('Connected services');
    const facts = [...document.querySelectorAll('.settings-facts div')].map((row) => row.textContent);
    expect(facts).toStrictEqual([
      'NetworkNetwork available',
      'CRM portalUnconfigured',
      'Cloud backupUnconfigured',
      'Sales syncUnconfigured',
      'Office reporting serviceUnconfigured',
      'Signed CRM updatesUnconfigured',
    ]);
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull();
  });

  it('shows the shared update state with the release preview', async () => {
    host({ backup_status: () => null, crm_update: () => '1.2.0', 'plugin:app|version': () => '1.0.0' });
    await mount({ account: account('administrator'), device: 'd', portal: true });
    await open('Software updates');
    expect(screen.getByText('v1.0.0')).toBeTruthy();
    await act(async () => checkForUpdate());
    const pill = document.querySelector('.update-status-pill')!;
    expect(pill.className).toBe('update-status-pill phase-available');
    expect(pill.textContent).toMatch(/^✨A signed update \(v1\.2\.0\) is available\.Last checked: \d\d:\d\d$/);
    expect(screen.getByText('Version 1.2.0')).toBeTruthy();
    expect(screen.getByText('Performance optimizations, stability fixes, and feature enhancements from Velmar.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Download update' })).toBeTruthy();
  });
});

describe('BusinessProfileForm', () => {
  const logo = (type: string, size: number) => new File([new Uint8Array(size)], 'logo', { type });

  it('refuses unsuitable logos and keeps the save disabled for a blank name', async () => {
    host({ backup_status: () => null });
    await mount({ account: account('administrator'), device: 'd', portal: true });
    const save = screen.getByRole('button', { name: 'Save to portal' });
    fireEvent.change(screen.getByLabelText('Company name'), { target: { value: '   ' } });
    expect(save).toHaveProperty('disabled', true);
    for (const [file, text] of [
      [logo('image/png', 3 * 1024 * 1024), 'Choose a logo smaller than 2 MB.'],
      [logo('image/gif', 10), 'Choose a PNG, JPG or WebP image.'],
    ] as const) {
      await act(async () => {
        fireEvent.change(screen.getByLabelText('Company logo'), { target: { files: [file] } });
      });
      expect(document.querySelector('.business-profile-status')!.textContent).toBe(text);
    }
    expect(screen.queryByAltText('Company logo preview')).toBeNull();
  });

  it('saves the profile as typed, then refreshes', async () => {
    const calls = host({ backup_status: () => null, save_business_profile: () => null });
    const refresh = await mount({
      account: account('administrator'),
      device: 'd',
      portal: true,
      businessProfile: { name: 'Acme', phone: '', address: '', logo: 'data:image/png;base64,AAAA' },
    });
    expect(screen.getByAltText('Company logo preview').getAttribute('src')).toBe('data:image/png;base64,AAAA');
    fireEvent.change(screen.getByLabelText('Company name'), { target: { value: ' Acme Ltd ' } });
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Save to portal' }).closest('form')!);
    });
    expect(calls.at(-1)).toStrictEqual({
      cmd: 'save_business_profile',
      args: { profile: { name: ' Acme Ltd ', phone: '', address: '', logo: 'data:image/png;base64,AAAA' } },
    });
    expect(refresh).toHaveBeenCalledOnce();
    expect(document.querySelector('.business-profile-status')!.textContent).toBe('Business profile saved to Velmar Portal and this device.');
  });
});
