// The notices over the page: the follow-ups due, working offline and the
// backup reminder.
import { useMemo } from 'react';
import { Icon } from '../components/Icon';
import { translate } from '../i18n';
import { localDate, type RecordLink, type Snapshot } from '../records';
import { dueFollowUps, followUpLink } from './rules';
import './Notifications.css';

export function Notifications({ data, owner, open }: { data: Snapshot; owner: string; open: (link: RecordLink) => void }) {
  // Worked out again only when the activities, the owner or the day change.
  const today = localDate();
  const followUps = useMemo(() => dueFollowUps(data.activities, owner, today), [data.activities, owner, today]);
  return (
    <details className="workspace-notice">
      <summary>
        <span className="notice-icon">
          <Icon name="bell" size={17} />
        </span>
        <span>Notifications</span>
        <span className="notice-count">{followUps.length}</span>
        <span>{followUps.length > 0 ? 'Follow-ups need attention' : 'All caught up'}</span>
        <span aria-hidden="true">⌄</span>
      </summary>
      <div className="notice-list">
        {followUps.length === 0 && <p>No follow-ups are due today.</p>}
        {followUps.map((activity) => {
          const link = followUpLink(activity);
          return (
            <button key={activity.id} type="button" onClick={() => link && open(link)}>
              <span>
                <strong>{activity.name}</strong>
                <small>
                  {translate(activity.kind)}
                  {' · '}
                  {activity.due}
                </small>
              </span>
              <Icon name="arrow" size={16} />
            </button>
          );
        })}
      </div>
    </details>
  );
}

export function WorkspaceNotices({ online, reminder, openBackups }: { online: boolean; reminder: string | null; openBackups: () => void }) {
  return (
    <>
      {!online && (
        <div className="offline-guidance" role="status">
          <Icon name="cloud" />
          <div>
            <strong>Working offline</strong>
            <p>Local sales records stay available.</p>
          </div>
        </div>
      )}
      {reminder && (
        <div className="backup-reminder" role="status">
          <Icon name="database" />
          <p>
            {reminder}
            {' Save a copy to another drive.'}
          </p>
          <button type="button" onClick={openBackups}>
            Open backups →
          </button>
        </div>
      )}
    </>
  );
}
