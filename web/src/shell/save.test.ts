import { describe, expect, it, vi } from 'vitest';
import { saveThenRefresh } from './save';

describe('saving a record', () => {
  it.each([
    { name: 'saved and refreshed', refresh: () => Promise.resolve(), notice: 'Saved to this device.', refreshed: true },
    // Saved, then the refresh failed: still a save, with the refresh's text.
    { name: 'saved, refresh failed', refresh: () => Promise.reject('Workspace is unavailable.'), notice: 'Workspace is unavailable.', refreshed: false },
  ])('$name', async ({ refresh, notice, refreshed }) => {
    const change = vi.fn(() => Promise.resolve(41));
    await expect(saveThenRefresh(change, refresh, 'lead', { name: 'Fleet' })).resolves.toEqual({ id: 41, notice, refreshed });
    expect(change).toHaveBeenCalledWith('lead', { name: 'Fleet' });
  });

  it('a refused change fails with its text and refreshes nothing', async () => {
    const refresh = vi.fn(() => Promise.resolve());
    const change = () => Promise.reject('Lead name is required.');
    await expect(saveThenRefresh(change, refresh, 'lead', {})).rejects.toBe('Lead name is required.');
    expect(refresh).not.toHaveBeenCalled();
  });
});
