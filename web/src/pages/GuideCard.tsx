// The tour card over the shade, beside the highlighted sidebar item. It is
// modal for the keyboard too: each step puts the focus on its primary button,
// Tab stays among the card's buttons, Escape skips the tour, and when the
// tour ends the focus goes back where it was before.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { guideSteps } from '../shell/guide';
import { firstPlace, guidePlacement, type CardPlace } from './guidePlacement';
import './GuideCard.css';

export function GuideCard({ step, back, next, skip }: { step: number; back: () => void; next: () => void; skip: () => void }) {
  const current = guideSteps[step];
  const last = step === guideSteps.length - 1;
  const [place, setPlace] = useState<CardPlace>(firstPlace);
  const placeRef = useRef(place);
  const card = useRef<HTMLElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const skipRef = useRef(skip);
  skipRef.current = skip;
  // What had the focus as the tour began (read before the card takes it).
  const [before] = useState(() => document.activeElement);

  useLayoutEffect(() => {
    primary.current?.focus({ preventScroll: true });
  }, [step]);

  useEffect(() => {
    const inside = (node: EventTarget | null) => node instanceof Node && card.current?.contains(node);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        skipRef.current();
      } else if (event.key === 'Tab') {
        event.preventDefault();
        const buttons = Array.from(card.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? []);
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
        buttons[next]?.focus();
      } else if (event.key === 'Enter' && !inside(event.target)) {
        // Nothing behind the shade takes a key.
        event.preventDefault();
        event.stopPropagation();
        primary.current?.click();
      }
    };
    // Focus that leaves the card (a click on the highlighted item, a
    // program's focus) comes back to it.
    const onFocus = (event: FocusEvent) => {
      if (!inside(event.target)) primary.current?.focus({ preventScroll: true });
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus);
      if (before instanceof HTMLElement && before !== document.body && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [before]);

  useLayoutEffect(() => {
    const update = () => {
      const target = Array.from(document.querySelectorAll('[data-guide-page]')).find(
        (element) => element.getAttribute('data-guide-page') === current.page,
      );
      // The highlighted item is brought into the sidebar's view first (a
      // short window scrolls the navigation), and the card placed beside it.
      target?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const next = guidePlacement(target ? target.getBoundingClientRect() : null, window.innerWidth, window.innerHeight, placeRef.current);
      placeRef.current = next;
      setPlace(next);
    };
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, [current.page]);

  return (
    <div className="guide-layer" role="dialog" aria-modal="true" aria-label="Getting started guide">
      <div className="guide-shade" />
      <aside
        ref={card}
        className="guide-card"
        style={{ left: `${place.left}px`, top: place.top === undefined ? 'auto' : `${place.top}px`, bottom: place.bottom === undefined ? 'auto' : `${place.bottom}px` }}
      >
        <p className="guide-caption">YOUR WORKSPACE, ONE STEP AT A TIME</p>
        <h2>{current.title}</h2>
        <p>
          {current.body} Click the highlighted section to continue.
        </p>
        <div className="guide-progress">
          <span>{`Step ${step + 1} of ${guideSteps.length}`}</span>
          <span className="guide-dots">
            {guideSteps.map((_, index) => (
              <span
                key={index}
                className={index === step ? 'current' : undefined}
                role="img"
                aria-label={`${index + 1} of ${guideSteps.length}`}
              />
            ))}
          </span>
        </div>
        <div className="guide-actions">
          <button type="button" onClick={skip}>
            Skip guide
          </button>
          <span>
            <button type="button" disabled={step === 0} onClick={back}>
              Back
            </button>
            <button ref={primary} type="button" className="primary-button" onClick={next}>
              {last ? 'Finish' : 'Next'}
            </button>
          </span>
        </div>
      </aside>
    </div>
  );
}
