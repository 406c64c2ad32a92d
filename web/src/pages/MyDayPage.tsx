// The signed-in user's day: follow-up queues, open deals by stage, the next
// follow-up and the deals that need attention.
import { useEffect, useState } from 'react';
import { Icon } from '../components/Icon';
import { translate } from '../i18n';
import { activityLink, localDate, type ActivityRow, type EditorRequest, type RecordLink, type Snapshot } from '../records';
import {
  chartDescription,
  clockHands,
  dayQueues,
  dealsNeedingNextAction,
  myFollowUps,
  myOpenDeals,
  shownQueue,
  stageChart,
  stalledDeals,
} from './myDay';
import './MyDayPage.css';

const tickInterval = 15000;

export interface MyDayProps {
  data: Snapshot;
  owner: string;
  open: (link: RecordLink) => void;
  edit: (editor: EditorRequest) => void;
  // The clock; tests pass a fixed one.
  clock?: () => Date;
}

const systemClock = () => new Date();

export function MyDayPage({ data, owner, open, edit, clock = systemClock }: MyDayProps) {
  const [now, setNow] = useState(clock);
  const [chosen, setChosen] = useState<number | null>(null);
  useEffect(() => {
    setNow(clock());
    const timer = window.setInterval(() => setNow(clock()), tickInterval);
    return () => window.clearInterval(timer);
  }, [clock]);

  const today = localDate(now);
  const followUps = myFollowUps(data.activities, owner);
  const deals = myOpenDeals(data.deals, owner);
  const queues = dayQueues(followUps, deals, today);
  const shown = shownQueue(queues, chosen);
  const queue = queues[shown];
  const points = stageChart(deals);
  const needing = dealsNeedingNextAction(deals, data.activities);
  const stalled = stalledDeals(deals, data.events, now.getTime());
  const next = followUps[0];
  const hands = clockHands(now);
  const language = document.documentElement.lang || 'en';
  const dateText = now.toLocaleDateString(language, { weekday: 'long', month: 'long', day: 'numeric' });

  const followUpButtons = (activity: number, link: RecordLink) => (
    <>
      <button type="button" className="day-complete" onClick={() => edit({ action: 'complete', id: activity, link })}>
        {translate('Record outcome')}
      </button>
      <button type="button" className="day-complete" onClick={() => edit({ action: 'reschedule', id: activity, link })}>
        Reschedule
      </button>
    </>
  );

  const nextCard = (activity: ActivityRow) => {
    const link = activityLink(activity);
    return (
      <div className="day-next-card">
        <strong>{activity.name}</strong>
        <small>{`${activity.kind} · ${activity.due}`}</small>
        <button type="button" onClick={() => open(link)}>
          Open related record →
        </button>
        {followUpButtons(activity.id, link)}
      </div>
    );
  };

  return (
    <div className="my-day">
      <section className="day-banner">
        <div>
          <p className="day-kicker">DAILY SALES WORKSPACE</p>
          <h2>{dateText}</h2>
          <p>{followUps.length > 0 ? 'Keep your conversations and next steps moving.' : 'Your follow-up schedule is clear today.'}</p>
        </div>
        <div className="day-clock" aria-hidden="true">
          <div className="day-dial">
            {Array.from({ length: 12 }, (_, i) => (
              <i key={i} style={{ transform: `rotate(${i * 30}deg)` }} />
            ))}
            <b className="hour-hand" style={{ transform: `rotate(${hands.hour}deg)` }} />
            <b className="minute-hand" style={{ transform: `rotate(${hands.minute}deg)` }} />
          </div>
        </div>
      </section>
      <div className="day-metrics">
        {queues.map((item, index) => (
          <button
            key={item.label}
            type="button"
            className="day-metric"
            aria-pressed={index === shown}
            aria-controls="day-queue"
            onClick={() => setChosen(index)}
          >
            <span>{translate(item.label)}</span>
            <i>
              <Icon name={item.icon} size={17} />
            </i>
            <strong>{item.rows.length}</strong>
            <small>{item.caption}</small>
          </button>
        ))}
      </div>
      <div className="day-panels">
        <section className="day-panel day-chart-panel">
          <header>
            <div>
              <small className="day-panel-kicker">PIPELINE OVERVIEW</small>
              <h2>Deals by stage</h2>
              <p>{`${deals.length} open deals assigned to you`}</p>
            </div>
            <span>Current</span>
          </header>
          <div className="day-chart-key">
            <i />
            {translate('Open deals')}
          </div>
          <div className="day-chart" role="img" aria-label={chartDescription(points)}>
            <svg viewBox="0 0 600 190" preserveAspectRatio="none">
              {[40, 82, 124, 165].map((y) => (
                <line key={y} className="day-chart-grid" x1={40} x2={570} y1={y} y2={y} />
              ))}
              <polyline className="day-chart-line" points={points.map((point) => `${point.x},${point.y}`).join(' ')} />
              {points.map((point) => (
                <circle key={point.stage} className="day-chart-point" cx={point.x} cy={point.y} r={5} />
              ))}
            </svg>
            <div className="day-chart-labels">
              {points.map((point) => (
                <span key={point.stage}>
                  {translate(point.stage)} <b>{point.count}</b>
                </span>
              ))}
            </div>
          </div>
        </section>
        <section className="day-panel day-next-panel">
          <header>
            <div>
              <small className="day-panel-kicker">✦ UP NEXT</small>
              <h2>{next ? 'Your next follow-up' : 'All caught up'}</h2>
              <p>{next ? 'Keep the next conversation on track.' : 'No pending follow-ups assigned to you.'}</p>
            </div>
          </header>
          {next ? (
            nextCard(next)
          ) : (
            <p className="day-empty">
              <Icon name="check" size={17} />
              Your next activity will appear here.
            </p>
          )}
          <div className="day-next-summary">
            <span>{translate('Needs next action')}</span>
            <strong>{needing.length}</strong>
          </div>
          {needing.slice(0, 1).map((deal) => (
            <button key={deal.id} type="button" className="day-next-deal" onClick={() => open({ entity: 'deal', id: deal.id })}>
              {`${deal.name} →`}
            </button>
          ))}
          <div className="day-next-summary">
            <span>Stalled deals</span>
            <strong>{stalled.length}</strong>
          </div>
          {stalled.slice(0, 3).map((deal) => (
            <button key={deal.id} type="button" className="day-next-deal" onClick={() => open({ entity: 'deal', id: deal.id })}>
              {`${deal.name} →`}
            </button>
          ))}
        </section>
      </div>
      <section className="day-panel day-queue-panel" id="day-queue">
        <header>
          <div>
            <small className="day-panel-kicker">TODAY'S WORK</small>
            <h2>{translate(queue.label)}</h2>
          </div>
          <span>{queue.rows.length}</span>
        </header>
        {queue.rows.length === 0 ? (
          <p className="day-empty">
            <Icon name="check" size={17} />
            {translate(queue.empty)}
          </p>
        ) : (
          queue.rows.map((row) => (
            <div key={row.key} className="day-agenda-entry">
              <button type="button" className="agenda-row" onClick={() => open(row.link)}>
                <div>
                  <strong>{row.name}</strong>
                  <small>{row.detail}</small>
                </div>
                <Icon name="arrow" size={16} />
              </button>
              {row.activity !== undefined && followUpButtons(row.activity, row.link)}
            </div>
          ))
        )}
      </section>
    </div>
  );
}
