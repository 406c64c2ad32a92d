import { describe, expect, it } from 'vitest';
import { emptySnapshot, type Snapshot } from '../records';
import {
  companyDuplicate,
  companyInput,
  companyMessages,
  contactDuplicate,
  contactInput,
  contactMessages,
  existingCompanyNamed,
  initialCompanyValues,
  initialContactValues,
  type ContactValues,
} from './customers';

const data: Snapshot = {
  ...emptySnapshot,
  companies: [
    { id: 2, name: 'Borealis', email: '', phone: '', owner: 'Ben', tags: '', notes: '' },
    { id: 1, name: 'Acme Trading ', email: 'a@acme.test', phone: '', owner: 'Ben', tags: 'VIP', notes: '' },
  ],
  contacts: [
    { id: 11, name: 'Omar', email: 'Omar@X.test', phone: '', company: null, owner: 'Ben', tags: '', notes: '' },
    { id: 10, name: 'Nina', email: '', phone: '+94 (11) 234-5678', company: 1, owner: 'Ben', tags: '', notes: '', address: 'Main St', job_title: 'Buyer', preferred_contact: 'Phone' },
  ],
};

describe('company form', () => {
  it.each([
    { name: 'a new company of a saved name, other case', typed: ' acme trading', editing: undefined, duplicate: 1 },
    { name: 'renaming a company to its own name', typed: 'ACME TRADING', editing: 1, duplicate: undefined },
    { name: 'renaming a company to another’s name', typed: 'borealis', editing: 1, duplicate: 2 },
    { name: 'an unknown name', typed: 'Zenith', editing: undefined, duplicate: undefined },
  ])('duplicate: $name', ({ typed, editing, duplicate }) => {
    expect(companyDuplicate(data, typed, editing)?.id).toBe(duplicate);
    const messages = companyMessages(data, { ...initialCompanyValues('Ann'), name: typed }, editing);
    expect(messages.name).toBe(duplicate ? 'This company already exists.' : undefined);
  });

  it('checks every field and sends trimmed texts', () => {
    const values = { name: ' ', email: 'x@y', phone: '123', owner: ' ', tags: '', notes: '' };
    expect(companyMessages(data, values)).toEqual({
      name: 'Enter the company name.',
      email: 'Enter a valid email address.',
      phone: 'Enter a phone number with 7 to 15 digits.',
      owner: 'Enter an owner.',
    });
    const edited = { ...initialCompanyValues('Ann', data.companies[1]), notes: ' note ' };
    expect(edited.owner).toBe('Ben');
    expect(companyInput(edited, 1)).toStrictEqual({ id: 1, name: 'Acme Trading', email: 'a@acme.test', phone: '', owner: 'Ben', tags: 'VIP', notes: 'note' });
    expect(companyInput(initialCompanyValues('Ann'))).not.toHaveProperty('id');
  });
});

describe('contact form', () => {
  const blank = initialContactValues('Ann');
  const typed = (change: Partial<ContactValues>): ContactValues => ({ ...blank, name: 'Zoe', ...change });

  it.each([
    { name: 'email in other case', email: 'omar@x.TEST', phone: '', editing: undefined, duplicate: 11 },
    { name: 'phone digits with other separators', email: '', phone: '9411 2345678', editing: undefined, duplicate: 10 },
    { name: 'the edited contact itself', email: '', phone: '94112345678', editing: 10, duplicate: undefined },
    { name: 'a phone without digits', email: '', phone: '--', editing: undefined, duplicate: undefined },
    { name: 'nothing typed', email: '', phone: '', editing: undefined, duplicate: undefined },
  ])('duplicate: $name', ({ email, phone, editing, duplicate }) => {
    expect(contactDuplicate(data, email, phone, editing)?.id).toBe(duplicate);
    expect(contactMessages(data, typed({ email, phone }), editing).duplicate).toBe(
      duplicate ? 'This email or phone belongs to an existing contact.' : undefined,
    );
  });

  it.each([
    { name: 'existing mode without a company', change: { mode: 'existing' as const }, message: 'Choose a company from the list.' },
    { name: 'existing mode with a company gone from the records', change: { mode: 'existing' as const, company: 99 }, message: 'Choose a company from the list.' },
    { name: 'new mode without a name', change: { mode: 'new' as const, newCompany: ' ' }, message: 'Enter the new company name.' },
    { name: 'new mode with a name', change: { mode: 'new' as const, newCompany: 'Zen' }, message: undefined },
  ])('company: $name', ({ change, message }) => {
    expect(contactMessages(data, typed(change)).company).toBe(message);
  });

  it('sends only the current mode’s company', () => {
    const start = initialContactValues('Ann', data.contacts[1]);
    expect(start).toMatchObject({ mode: 'existing', company: 1, preferred: 'Phone', jobTitle: 'Buyer', owner: 'Ben' });
    expect(contactInput(start, 10)).toStrictEqual({
      id: 10,
      name: 'Nina',
      email: '',
      phone: '+94 (11) 234-5678',
      address: 'Main St',
      job_title: 'Buyer',
      preferred_contact: 'Phone',
      owner: 'Ben',
      tags: '',
      notes: '',
      company: 1,
      company_name: '',
    });
    expect(contactInput({ ...start, mode: 'individual', newCompany: 'Kept' }, 10)).toMatchObject({ company: null, company_name: '' });
    expect(contactInput({ ...start, mode: 'new', newCompany: ' borealis ' })).toMatchObject({ company: null, company_name: 'borealis' });
    expect(contactInput({ ...blank, preferred: '' })).toMatchObject({ preferred_contact: '' });
    expect(existingCompanyNamed(data, ' BOREALIS ')?.id).toBe(2);
  });
});
