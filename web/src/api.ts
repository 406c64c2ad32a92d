// crmApi: one method per native command. Each resolves with the command's
// JSON reply and rejects with its error text.
import { invoke, repeatedCall, snapshotCall } from './bridge';
import { shareSnapshot, type SessionStatus, type Snapshot } from './records';

export interface SignUpDetails {
  companyName?: string;
  phone?: string;
  country?: string;
  address?: string;
}

export const crmApi = {
  session: () => invoke<SessionStatus>('session'),
  data: () => invoke<Snapshot>('snapshot'),
  login: (email: string, password: string, name: string, signup: boolean, details?: SignUpDetails) =>
    invoke('login', {
      email,
      password,
      name,
      signup,
      companyName: details?.companyName ?? '',
      phone: details?.phone ?? '',
      country: details?.country ?? '',
      address: details?.address ?? '',
    }),
  googleLogin: () => invoke('google_login'),
  logout: () => invoke('logout'),
  saveBusinessProfile: (profile: unknown) => invoke('save_business_profile', { profile }),
  change: (action: string, input: Record<string, unknown>) => invoke<number>('change', { action, input }),
  importCsv: (kind: string, records: unknown[]) => invoke<number>('import_csv', { kind, records }),
  exportCsv: (kind: string) => invoke<string | null>('export_csv', { kind }),
  backupStatus: () => invoke<number | null>('backup_status'),
  backup: (restore: boolean) => invoke('backup_file', { restore }),
  update: (version: string | null) => invoke<string | null>('crm_update', { version }),
};

export type CrmApi = typeof crmApi;

// The three calls of the shell's refresh, as one refresh source: each keeps
// its last reply, so that a reply that did not change is neither parsed again
// nor handed on as a new value, and a changed snapshot keeps the objects of
// the records that stayed equal.
export function refreshCalls() {
  return {
    session: repeatedCall<SessionStatus>('session'),
    data: snapshotCall<Snapshot>(shareSnapshot),
    backupStatus: repeatedCall<number | null>('backup_status'),
  };
}

export type RefreshCalls = ReturnType<typeof refreshCalls>;

// The window operations of the undecorated window, and the theme that the
// window's own pop-ups (select lists, file and print dialogs) follow.
export const windowApi = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  close: () => invoke('plugin:window|close'),
  startDragging: () => invoke('plugin:window|start_dragging'),
  internalToggleMaximize: () => invoke('plugin:window|internal_toggle_maximize'),
  version: () => invoke<string>('plugin:app|version'),
  setTheme: (theme: 'light' | 'dark') => invoke('plugin:window|set_theme', { value: theme }),
};
