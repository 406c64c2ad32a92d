import { describe, expect, it } from 'vitest';
import type { ListPageId } from '../pages/RecordListPage';
import type { GuideStep } from './guide';
import { pageRecord, type PageId } from './pages';

// The build type-checks this file: each line marked below must stay an error.
describe('page names', () => {
  it('compile only when they name a page, and an unknown one shows the first page', () => {
    // @ts-expect-error no page is called so
    const typo: PageId = 'Leeds';
    // @ts-expect-error a tour step points at a page
    const step: GuideStep = { page: 'Pipline', title: '', body: '' };
    // @ts-expect-error My Day is no list of records
    const list: ListPageId = 'My Day';
    void [step, list];
    expect(pageRecord(typo).id).toBe('My Day');
  });
});
