import { describe, expect, it } from 'vitest';
import { createRefresher } from './refresh';

// A load whose replies the test releases in any order.
function controlledLoads() {
  const pending: Array<{ resolve: (v: string) => void; reject: (e: unknown) => void }> = [];
  const load = () =>
    new Promise<string>((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { load, pending };
}

describe('refresh ordering', () => {
  it.each([
    { name: 'replies in order', order: [0, 1] },
    { name: 'the older reply arrives last', order: [1, 0] },
  ])('an overlapped refresh never overwrites a newer one ($name)', async ({ order }) => {
    const { load, pending } = controlledLoads();
    const applied: string[] = [];
    const refresher = createRefresher(load, (value) => applied.push(value));
    const calls = [refresher.refresh(), refresher.refresh()];
    const values = ['older', 'newer'];
    for (const index of order) pending[index].resolve(values[index]);
    expect(await Promise.all(calls)).toEqual([false, true]);
    expect(applied).toEqual(['newer']);
  });

  it('refreshes that do not overlap each apply', async () => {
    const { load, pending } = controlledLoads();
    const applied: string[] = [];
    const refresher = createRefresher(load, (value) => applied.push(value));
    const first = refresher.refresh();
    pending[0].resolve('one');
    await first;
    const second = refresher.refresh();
    pending[1].resolve('two');
    await second;
    expect(applied).toEqual(['one', 'two']);
  });

  it('invalidation (sign-out) drops every refresh still running', async () => {
    const { load, pending } = controlledLoads();
    const applied: string[] = [];
    const refresher = createRefresher(load, (value) => applied.push(value));
    const running = refresher.refresh();
    refresher.invalidate();
    pending[0].resolve('signed-in workspace');
    expect(await running).toBe(false);
    expect(applied).toEqual([]);

    const after = refresher.refresh();
    pending[1].resolve('signed out');
    expect(await after).toBe(true);
    expect(applied).toEqual(['signed out']);
  });

  it('reports the failure of the latest refresh and hides that of an overtaken one', async () => {
    const { load, pending } = controlledLoads();
    const applied: string[] = [];
    const refresher = createRefresher(load, (value) => applied.push(value));
    const older = refresher.refresh();
    const newer = refresher.refresh();
    pending[0].reject('stale failure');
    pending[1].reject('Workspace is unavailable.');
    await expect(older).resolves.toBe(false);
    await expect(newer).rejects.toBe('Workspace is unavailable.');
    expect(applied).toEqual([]);
  });
});
