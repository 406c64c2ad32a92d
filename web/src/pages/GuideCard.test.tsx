import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { GuideCard } from './GuideCard';

describe('GuideCard', () => {
  it.each([
    [0, 'Start with My Day', 'Step 1 of 6', true, 'Next'],
    [5, 'Manage your workspace', 'Step 6 of 6', false, 'Finish'],
  ])('step %i', (step, title, progress, backOff, primary) => {
    const back = vi.fn();
    const next = vi.fn();
    const skip = vi.fn();
    render(<GuideCard step={step} back={back} next={next} skip={skip} />);
    const layer = screen.getByRole('dialog', { name: 'Getting started guide' });
    expect(layer.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(layer.textContent).toContain(`${progress}`);
    expect(layer.textContent).toContain(' Click the highlighted section to continue.');
    const dots = screen.getAllByRole('img');
    expect(dots.map((dot) => dot.getAttribute('aria-label'))).toStrictEqual(['1 of 6', '2 of 6', '3 of 6', '4 of 6', '5 of 6', '6 of 6']);
    expect(dots.findIndex((dot) => dot.classList.contains('current'))).toBe(step);
    expect(screen.getByRole('button', { name: 'Back' })).toHaveProperty('disabled', backOff);
    fireEvent.click(screen.getByRole('button', { name: primary }));
    fireEvent.click(screen.getByRole('button', { name: 'Skip guide' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect([next.mock.calls.length, skip.mock.calls.length, back.mock.calls.length]).toStrictEqual([1, 1, backOff ? 0 : 1]);
  });

  it('stands beside the highlighted item and follows resizes', () => {
    document.body.innerHTML = '<button data-guide-page="Leads"></button>';
    const item = document.querySelector('button')!;
    item.getBoundingClientRect = () => ({ right: 240, top: 300 }) as DOMRect;
    window.innerWidth = 1280;
    window.innerHeight = 850;
    render(<GuideCard step={1} back={() => undefined} next={() => undefined} skip={() => undefined} />);
    const card = document.querySelector<HTMLElement>('.guide-card')!;
    expect([card.style.left, card.style.top]).toStrictEqual(['260px', '292px']);
    window.innerWidth = 600;
    fireEvent(window, new Event('resize'));
    expect([card.style.left, card.style.bottom, card.style.top]).toStrictEqual(['16px', '16px', 'auto']);
  });
});
