// Where the tour card stands: beside the highlighted sidebar item, kept
// inside the window; in a narrow window at the bottom left corner.
export interface CardPlace {
  left: number;
  top?: number;
  bottom?: number;
}

export const firstPlace: CardPlace = { left: 260, top: 220 };

export function guidePlacement(
  target: { right: number; top: number } | null,
  width: number,
  height: number,
  last: CardPlace,
): CardPlace {
  if (width <= 700) return { left: 16, bottom: 16 };
  if (!target) return last;
  return {
    left: Math.min(target.right + 20, Math.max(16, width - 390)),
    top: Math.min(Math.max(16, target.top - 8), Math.max(16, height - 330)),
  };
}
