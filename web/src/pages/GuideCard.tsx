// The tour card over the shade, beside the highlighted sidebar item.
import { useLayoutEffect, useRef, useState } from 'react';
import { guideSteps } from '../shell/guide';
import { firstPlace, guidePlacement, type CardPlace } from './guidePlacement';
import './GuideCard.css';

export function GuideCard({ step, back, next, skip }: { step: number; back: () => void; next: () => void; skip: () => void }) {
  const current = guideSteps[step];
  const last = step === guideSteps.length - 1;
  const [place, setPlace] = useState<CardPlace>(firstPlace);
  const placeRef = useRef(place);

  useLayoutEffect(() => {
    const update = () => {
      const target = Array.from(document.querySelectorAll('[data-guide-page]')).find(
        (element) => element.getAttribute('data-guide-page') === current.page,
      );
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
            <button type="button" className="primary-button" onClick={next}>
              {last ? 'Finish' : 'Next'}
            </button>
          </span>
        </div>
      </aside>
    </div>
  );
}
