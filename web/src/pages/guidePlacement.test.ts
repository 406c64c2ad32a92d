import { describe, expect, it } from 'vitest';
import { firstPlace, guidePlacement } from './guidePlacement';

describe('guide card placement', () => {
  it.each([
    ['beside the item', { right: 240, top: 200 }, 1280, 850, { left: 260, top: 192 }],
    ['pulled in from the right edge', { right: 900, top: 200 }, 1000, 850, { left: 610, top: 192 }],
    ['never left of 16 in a small window', { right: 600, top: 200 }, 720, 850, { left: 330, top: 192 }],
    ['never above 16', { right: 240, top: 10 }, 1280, 850, { left: 260, top: 16 }],
    ['pulled up from the bottom', { right: 240, top: 700 }, 1280, 850, { left: 260, top: 520 }],
    ['never above 16 in a short window', { right: 240, top: 300 }, 1280, 300, { left: 260, top: 16 }],
    ['bottom left in a narrow window', { right: 240, top: 200 }, 700, 850, { left: 16, bottom: 16 }],
  ])('%s', (_, target, width, height, place) => {
    expect(guidePlacement(target, width, height, firstPlace)).toStrictEqual(place);
  });

  it('keeps the last place without a target', () => {
    expect(guidePlacement(null, 1280, 850, { left: 300, top: 40 })).toStrictEqual({ left: 300, top: 40 });
  });
});
