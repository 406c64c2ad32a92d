// The Settings page: a rail of sections and the chosen card (workspace
// profile, appearance, backups, CSV exchange, updates, services, the tour).
import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type FormEvent, type ReactNode } from 'react';
import { crmApi } from '../api';
import { AccountAvatar } from '../components/Brand';
import { CrmNotice } from '../components/CrmNotice';
import { Icon } from '../components/Icon';
import { ThemeSwitch } from '../components/ThemeSwitch';
import { useSubmit } from '../forms/useSubmit';
import { translate } from '../i18n';
import type { SessionStatus, Snapshot } from '../records';
import { CsvTransferCard } from './CsvTransferCard';
import { backupDue, backupStatusLine, checkAndInstall, logoRefusal, restoreBackup, runPageAction, saveBackup } from './settings';
import { UpdatesCard } from './UpdatesCard';
import './SettingsPage.css';

type Section = 'profile' | 'appearance' | 'backup' | 'transfer' | 'updates' | 'services' | 'guide';

const rail: Array<{ caption?: string; label: string; icon: string; section: Section }> = [
  { caption: 'WORKSPACE', label: 'Workspace profile', icon: 'building', section: 'profile' },
  { caption: 'APPEARANCE', label: 'Appearance', icon: 'settings', section: 'appearance' },
  { caption: 'OPERATIONS & DATA', label: 'Backups & recovery', icon: 'database', section: 'backup' },
  { label: 'CSV import & export', icon: 'layers', section: 'transfer' },
  { label: 'Software updates', icon: 'download', section: 'updates' },
  { label: 'Connected services', icon: 'cloud', section: 'services' },
  { caption: 'HELP', label: 'Getting started', icon: 'book', section: 'guide' },
];

interface SettingsInputs {
  session: SessionStatus;
  data: Snapshot;
  refresh: () => Promise<void>;
  online: boolean;
  replayGuide: () => void;
}

const confirmBox = (question: string) => window.confirm(question);

function CardHeading({ icon, title, line }: { icon: string; title: string; line: string }) {
  return (
    <div className="settings-card-heading">
      <Icon name={icon} size={22} />
      <div>
        <h2>{translate(title)}</h2>
        <p>{translate(line)}</p>
      </div>
    </div>
  );
}

// A value with a line-break opportunity before each "@" and after each "-",
// so that an e-mail address or an id wraps there rather than mid-word.
function breakable(value: string): ReactNode[] {
  return value.split(/(?=@)|(?<=-)/).flatMap((part, index) => (index === 0 ? [part] : [<wbr key={index} />, part]));
}

// Whether an element's top, with its first lines, lies in the view of the
// box that scrolls it, below what stays stuck at that box's top (its
// scroll padding).
function topInView(element: HTMLElement): boolean {
  let scroller = element.parentElement;
  while (scroller && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
  const view = scroller?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  const stuck = scroller ? parseFloat(getComputedStyle(scroller).scrollPaddingTop) || 0 : 0;
  const box = element.getBoundingClientRect();
  return box.top >= view.top + stuck && box.top + Math.min(box.height, 120) <= Math.min(view.bottom, window.innerHeight);
}

function Facts({ rows }: { rows: Array<[string, string]> }) {
  return (
    <dl className="settings-facts">
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt>{translate(label)}</dt>
          <dd>{breakable(value)}</dd>
        </div>
      ))}
    </dl>
  );
}

export function SettingsPage({ session, data, refresh, online, replayGuide }: SettingsInputs) {
  const account = session.account!;
  const admin = account.role === 'administrator';
  const [section, setSection] = useState<Section>('profile');
  // One page action at a time; its outcome is the page's message.
  const { saving: busy, saveError: message, setSaveError: setMessage, run } = useSubmit();
  const [lastBackup, setLastBackup] = useState<number | null>(null);
  // A section the user chooses is brought into view: in a narrow window its
  // card stands below the rail, out of sight.
  const cards = useRef<HTMLDivElement>(null);
  const chosen = useRef(false);
  const revealCard = () => {
    const shown = cards.current?.querySelector<HTMLElement>('.settings-focus-card');
    if (shown && !topInView(shown)) shown.scrollIntoView({ block: 'start' });
  };
  useLayoutEffect(() => {
    if (!chosen.current) return;
    chosen.current = false;
    revealCard();
  }, [section]);

  useEffect(() => {
    let live = true;
    crmApi
      .backupStatus()
      .then((time) => live && setLastBackup(time))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [account.workspace]);

  const act = (action: () => Promise<string | void>) =>
    run(async () => {
      setMessage('');
      setMessage(await runPageAction(action, refresh));
    });

  const restore = () => {
    if (!confirmBox(translate('Replace this workspace with a validated backup?'))) return;
    void act(() => restoreBackup(crmApi));
  };

  const card = (id: Section, content: ReactNode) =>
    section === id && (
      <section className="surface-card settings-focus-card" data-section={id}>
        {content}
      </section>
    );

  const due = backupDue(lastBackup, Math.floor(Date.now() / 1000));

  return (
    <div className="settings-layout">
      <nav className="settings-rail" aria-label="Settings sections">
        {rail.map((item) => (
          <div key={item.section}>
            {item.caption && <p className="settings-rail-caption">{item.caption}</p>}
            <button
              type="button"
              aria-current={section === item.section ? 'page' : undefined}
              onClick={() => {
                if (item.section === section) {
                  revealCard();
                  return;
                }
                // The message belongs to the section whose action it reports.
                setMessage('');
                chosen.current = true;
                setSection(item.section);
              }}
            >
              <Icon name={item.icon} size={17} />
              <span>{translate(item.label)}</span>
              <span aria-hidden="true">›</span>
            </button>
          </div>
        ))}
      </nav>
      <div ref={cards} className="settings-cards">
        {card(
          'profile',
          <>
            <CardHeading icon="building" title="A familiar identity" line="The details that identify this CRM workspace." />
            <div className="settings-account">
              <AccountAvatar account={account} />
              <div>
                <strong>{account.name}</strong>
                <small>Signed-in account</small>
              </div>
            </div>
            <Facts
              rows={[
                ['Account name', account.name],
                ['Email address', account.email],
                ['Role', admin ? 'Administrator' : 'Salesperson'],
                ['Workspace ID', account.workspace],
              ]}
            />
            <p className="settings-note">Account profile changes are managed through the CRM portal.</p>
            <BusinessProfileForm session={session} refresh={refresh} />
          </>,
        )}
        {card(
          'appearance',
          <>
            <CardHeading icon="settings" title="Appearance" line="Choose how Velmar CRM looks on this device." />
            <div className="settings-row">
              <div>
                <strong>Color theme</strong>
                <p>Choose a light or dark workspace.</p>
              </div>
              <ThemeSwitch />
            </div>
          </>,
        )}
        {card(
          'guide',
          <>
            <CardHeading icon="book" title="Getting started" line="A short walk through the sales workspace." />
            <p>Review the main sales workflow with a short guided tour.</p>
            <button type="button" className="primary-button" onClick={replayGuide}>
              Replay guide
            </button>
          </>,
        )}
        <CrmNotice message={message} />
        {card(
          'backup',
          <>
            <h2>{translate('Local backup and restore')}</h2>
            <p className="backup-status">{backupStatusLine(lastBackup)}</p>
            {due && (
              <p className="backup-reminder">Your local backup is due. Save a copy to another drive to protect your sales records.</p>
            )}
            <p>
              {translate(
                'Save a verified workspace backup to another drive. Restoring replaces business records and keeps a recovery copy. Account settings stay on this device.',
              )}
            </p>
            <div className="settings-actions">
              <button type="button" className="primary-button" disabled={!admin || busy} onClick={() => void act(() => saveBackup(crmApi, setLastBackup))}>
                {translate('Save backup')}
              </button>
              <button type="button" disabled={!admin || busy} onClick={restore}>
                {translate('Restore backup')}
              </button>
            </div>
          </>,
        )}
        {card('transfer', <CsvTransferCard data={data} owner={account.name} refresh={refresh} />)}
        {card(
          'services',
          <>
            <h2>{translate('Connected services')}</h2>
            <Facts
              rows={[
                ['Network', translate(online ? 'Network available' : 'Offline')],
                ['CRM portal', session.portal ? 'Configured' : 'Unconfigured'],
                ['Cloud backup', 'Unconfigured'],
                ['Sales sync', 'Unconfigured'],
                ['Office reporting service', 'Unconfigured'],
                ['Signed CRM updates', session.updater ? 'Configured' : 'Unconfigured'],
              ]}
            />
            {session.updater && (
              <button
                type="button"
                disabled={busy || !online || !admin}
                onClick={() => void act(() => checkAndInstall(crmApi, confirmBox))}
              >
                {translate('Check for updates')}
              </button>
            )}
          </>,
        )}
        {card('updates', <UpdatesCard admin={admin} />)}
      </div>
    </div>
  );
}

interface Profile {
  name: string;
  phone: string;
  address: string;
  logo: string;
}

const emptyProfile: Profile = { name: '', phone: '', address: '', logo: '' };

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Could not read the logo.')));
    reader.onerror = () => reject(new Error('Could not read the logo.'));
    reader.readAsDataURL(file);
  });
}

export function BusinessProfileForm({ session, refresh }: { session: SessionStatus; refresh: () => Promise<void> }) {
  const admin = session.account?.role === 'administrator';
  const saved = session.businessProfile;
  const [profile, setProfile] = useState<Profile>(() => (saved ? { ...saved } : emptyProfile));
  // One save at a time; its outcome, a failure or a refused logo is the
  // form's message.
  const { saving, saveError: message, setSaveError: setMessage, run } = useSubmit();

  // A refreshed session with a saved profile replaces the values edited.
  useEffect(() => {
    if (saved) setProfile({ name: saved.name, phone: saved.phone, address: saved.address, logo: saved.logo });
  }, [saved]);

  const edit = (key: keyof Profile) => (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    const value = event.currentTarget.value;
    setProfile((current) => ({ ...current, [key]: value }));
  };

  const chooseLogo = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    if (!file) return;
    // A file that is not used is not shown as the one chosen.
    const refuse = (message: string) => {
      input.value = '';
      setMessage(message);
    };
    const refusal = logoRefusal(file);
    if (refusal) {
      refuse(refusal);
      return;
    }
    try {
      const logo = await readDataUrl(file);
      setProfile((current) => ({ ...current, logo }));
      setMessage('');
    } catch {
      refuse('Error: Could not read the logo.');
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    await run(async () => {
      setMessage('');
      await crmApi.saveBusinessProfile(profile);
      await refresh();
      setMessage('Business profile saved to Velmar Portal and this device.');
    });
  };

  const locked = !admin || saving;

  return (
    <form className="business-profile-form" onSubmit={submit}>
      <h3>Business profile</h3>
      <p>Sync your company details and logo to Velmar Portal. Confirmed changes are available on this device offline.</p>
      <label>
        {translate('Company name')}
        <input name="name" required maxLength={160} value={profile.name} disabled={locked} onChange={edit('name')} />
      </label>
      <label>
        {translate('Phone')}
        <input name="phone" type="tel" maxLength={40} value={profile.phone} disabled={locked} onChange={edit('phone')} />
      </label>
      <label>
        Address
        <textarea name="address" maxLength={500} value={profile.address} disabled={locked} onChange={edit('address')} />
      </label>
      <label>
        Company logo
        <input name="logo" type="file" accept="image/png,image/jpeg,image/webp" disabled={locked} onChange={chooseLogo} />
      </label>
      {profile.logo && <img className="business-profile-logo" src={profile.logo} alt="Company logo preview" />}
      {admin && (
        <button type="submit" className="primary-button" disabled={saving || !profile.name.trim() || !session.portal}>
          {saving ? 'Saving…' : 'Save to portal'}
        </button>
      )}
      <p className="business-profile-status" role="status">
        {message}
      </p>
    </form>
  );
}
