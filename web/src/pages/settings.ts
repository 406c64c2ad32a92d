// The Settings page's rules: backup status, the logo check, and the page
// actions (backup, restore, update check) with their messages.
import { errorText } from '../bridge';

export const backupDueAfter = 604800;

export function backupStatusLine(lastBackup: number | null): string {
  if (lastBackup === null) return 'No verified backup recorded on this device.';
  return `Last verified backup: ${new Date(lastBackup * 1000).toLocaleString()}`;
}

export function backupDue(lastBackup: number | null, nowSeconds: number): boolean {
  return lastBackup === null || nowSeconds - lastBackup > backupDueAfter;
}

export const logoTypes = ['image/png', 'image/jpeg', 'image/webp'];
export const logoMaxBytes = 2000000;

// The refusal of a chosen logo file, or null when it may be used.
export function logoRefusal(file: { type: string; size: number }): string | null {
  if (!logoTypes.includes(file.type)) return 'Choose a PNG, JPG or WebP image.';
  if (file.size > logoMaxBytes) return 'Choose a logo smaller than 2 MB.';
  return null;
}

// Runs one page action and the refresh after it; returns the page message:
// the action's text or failure, replaced by a failed refresh's text.
export async function runPageAction(action: () => Promise<string | void>, refresh: () => Promise<void>): Promise<string> {
  let message = '';
  try {
    message = (await action()) || '';
  } catch (failure) {
    message = errorText(failure);
  }
  try {
    await refresh();
  } catch (failure) {
    message = errorText(failure);
  }
  return message;
}

export interface SettingsApi {
  backup: (restore: boolean) => Promise<unknown>;
  backupStatus: () => Promise<number | null>;
  update: (version: string | null) => Promise<string | null>;
}

// Saves a backup; a cancelled dialog reports nothing. `recorded` receives the
// new backup time.
export async function saveBackup(api: SettingsApi, recorded: (time: number | null) => void): Promise<string> {
  const path = await api.backup(false);
  if (path === null || path === undefined) return '';
  try {
    recorded(await api.backupStatus());
  } catch {
    // The backup itself is verified; its time shows at the next read.
  }
  return `Backup verified · ${String(path)}`;
}

export async function restoreBackup(api: SettingsApi): Promise<string> {
  const path = await api.backup(true);
  if (path === null || path === undefined) return '';
  return `Workspace restored · ${String(path)}`;
}

// Checks for a newer release and, when the user agrees, installs it (the
// program then restarts).
export async function checkAndInstall(api: SettingsApi, confirm: (question: string) => boolean): Promise<string> {
  const version = await api.update(null);
  if (!version) return 'No newer CRM release available.';
  if (confirm(`Download and install version ${version}?`)) await api.update(version);
  return '';
}
