import { describe, expect, it } from 'vitest';
import { emptySnapshot, type Snapshot } from '../records';
import {
  companyPreview,
  customerPreview,
  deriveLead,
  initialLeadValues,
  leadInput,
  leadMessages,
  leadSummary,
  pickCompany,
  pickCustomer,
  suggestedCustomer,
  type LeadValues,
} from './lead';
import { detailLine, emailMessage, phoneMessage } from './rules';

const data: Snapshot = {
  ...emptySnapshot,
  companies: [
    { id: 2, name: 'Borealis Ltd', email: '', phone: '' },
    { id: 1, name: ' Acme ', email: 'hello@acme.test', phone: '' },
  ],
  contacts: [
    { id: 12, name: 'Priya', email: '', phone: '0771234567', company: null },
    { id: 11, name: 'Omar Haddad', email: 'Omar@X.test', phone: '0779999999', company: null },
    { id: 10, name: 'Nina Perera', email: 'nina@acme.test', phone: '+94 11 234 5678', company: 1 },
    { id: 13, name: 'Lost Link', email: 'lost@x.test', phone: '', company: 99 },
  ],
  leads: [{ id: 7, name: 'Old name', email: 'old@x.test', phone: '', company_name: 'Typed Co', company: null, contact: 11, source: 'Web', status: 'Contacted', owner: 'Ben', notes: 'n' }],
};

const today = '2026-12-13';
const blank = initialLeadValues(data, 'Ann');
const typed = (change: Partial<LeadValues>): LeadValues => ({ ...blank, ...change });
const evaluate = (values: LeadValues) => {
  const state = deriveLead(data, values);
  return { state, messages: leadMessages(values, state, today) };
};

describe('lead form: matching typed details against saved records', () => {
  it.each([
    {
      name: 'name and email of one contact: found, select before saving',
      values: typed({ name: 'omar haddad', email: ' omar@x.TEST ' }),
      contact: 'We found Omar Haddad. Select this customer before saving.',
      customer: 'Choose Omar Haddad above',
    },
    {
      name: 'email of one contact, phone of another',
      values: typed({ name: 'Omar Haddad', email: 'omar@x.test', phone: '0771234567' }),
      contact: 'Email and phone match different customers. Choose the right customer above or correct the details.',
      customer: 'Choose Omar Haddad above',
    },
    {
      name: 'an email typed: the phone alone never matches',
      values: typed({ name: 'Priya', email: 'new@x.test', phone: '0771234567' }),
      contact: 'Email and phone match different customers. Choose the right customer above or correct the details.',
      customer: 'Create Priya',
    },
    {
      name: 'no email: the phone matches character for character',
      values: typed({ name: 'Priya', phone: '0771234567' }),
      contact: 'We found Priya. Select this customer before saving.',
      customer: 'Choose Priya above',
    },
    {
      name: 'no email: other separators are another phone',
      values: typed({ name: 'Priya', phone: '077 123 4567' }),
      contact: undefined,
      customer: 'Create Priya',
    },
    {
      name: 'a different name for the matching contact',
      values: typed({ name: 'Omar H', email: 'omar@x.test' }),
      contact: 'These details match Omar Haddad. Choose that customer or correct the name, email or phone.',
      customer: 'Choose Omar Haddad above',
    },
    {
      name: 'nothing matches',
      values: typed({ email: 'someone@new.test' }),
      contact: undefined,
      customer: 'Create new customer',
    },
  ])('$name', ({ values, contact, customer }) => {
    const { state, messages } = evaluate(values);
    expect(messages.contact).toBe(contact);
    expect(customerPreview(values, state)).toBe(customer);
  });

  it('several contacts with one email ask for a choice', () => {
    const twin = { ...data, contacts: [...data.contacts, { id: 14, name: 'Omar Two', email: 'omar@x.test', phone: '', company: null }] };
    const values = typed({ name: 'Omar', email: 'omar@x.test' });
    const state = deriveLead(twin, values);
    expect(leadMessages(values, state, today).contact).toBe('Several customers match. Search and choose the correct one above.');
    expect(customerPreview(values, state)).toBe('Choose a customer above');
    expect(suggestedCustomer(values, state)).toBeUndefined();
  });

  it('suggests the single match unless email and phone disagree', () => {
    const single = typed({ name: 'Omar Haddad', email: 'omar@x.test' });
    expect(suggestedCustomer(single, deriveLead(data, single))?.id).toBe(11);
    const split = typed({ ...single, phone: '0771234567' });
    expect(suggestedCustomer(split, deriveLead(data, split))).toBeUndefined();
  });

  it.each([
    { name: 'typed name of a saved company, trimmed and in other case', company: 'acme', message: undefined, preview: 'Reuse  Acme ' },
    { name: 'a new company name', company: 'Zenith', message: undefined, preview: 'Create Zenith' },
    { name: 'no company', company: '', message: undefined, preview: 'Individual customer' },
  ])('company: $name', ({ company, message, preview }) => {
    const values = typed({ name: 'X', companyName: company });
    const { state, messages } = evaluate(values);
    expect(messages.company).toBe(message);
    expect(companyPreview(values, state)).toBe(preview);
  });

  it('several companies of one name ask for a choice', () => {
    const twins = { ...data, companies: [...data.companies, { id: 3, name: 'acme', email: '', phone: '' }] };
    const values = typed({ name: 'X', companyName: 'Acme' });
    const state = deriveLead(twins, values);
    expect(leadMessages(values, state, today).company).toBe('Several companies match. Search and choose the correct one above.');
    expect(companyPreview(values, state)).toBe('Choose a company above');
  });
});

describe('lead form: customer and company links', () => {
  const conflict = 'This customer belongs to another company. Change the customer or use their company.';
  const confirm = 'Confirm the company link below. This will update the existing customer record.';

  it.each([
    { name: 'picked customer with the same company', start: 10, company: 1, typedName: undefined, message: undefined },
    { name: 'picked customer with another picked company', start: 10, company: 2, typedName: undefined, message: conflict },
    { name: 'customer with a company and another typed name', start: 10, company: null, typedName: 'Zenith', message: conflict },
    { name: 'customer with a company, its name typed', start: 10, company: null, typedName: 'ACME', message: undefined },
    { name: 'customer whose company is missing', start: 13, company: null, typedName: 'Anything', message: conflict },
    { name: 'customer without company, a company picked', start: 11, company: 2, typedName: undefined, message: confirm },
    { name: 'customer without company, a name typed', start: 11, company: null, typedName: 'Zenith', message: confirm },
  ])('$name', ({ start, company, typedName, message }) => {
    let values = pickCustomer(data, blank, data.contacts.find((row) => row.id === start)!);
    if (company !== null) values = pickCompany(values, data.companies.find((row) => row.id === company)!);
    if (typedName !== undefined) values = { ...values, company: null, companyName: typedName };
    const { state, messages } = evaluate(values);
    expect(messages.company).toBe(message);
    // Conflicts and unconfirmed links show at once, before any save.
    expect(leadSummary(values, state, messages, false)).toBe(message ?? '');
  });

  it('ticking the link box clears the message and sends the confirmation', () => {
    const picked = pickCompany(pickCustomer(data, blank, data.contacts[1]), data.companies[0]);
    const confirmed = { ...picked, linkConfirmed: true };
    const { state, messages } = evaluate(confirmed);
    expect(state.linkNeeded).toBe(true);
    expect(messages.company).toBeUndefined();
    expect(leadInput(confirmed)).toMatchObject({ contact: 11, company: 2, company_name: 'Borealis Ltd', link_existing_contact: true });
    // Picking again asks for a fresh confirmation.
    expect(pickCompany(confirmed, data.companies[1]).linkConfirmed).toBe(false);
  });

  it('picking a customer copies its details and company; clearing keeps the typed text', () => {
    const picked = pickCustomer(data, typed({ companyName: 'Other' }), data.contacts[2]);
    expect(picked).toMatchObject({ customer: 10, name: 'Nina Perera', email: 'nina@acme.test', phone: '+94 11 234 5678', company: 1, companyName: ' Acme ' });
    expect(pickCustomer(data, picked, null)).toMatchObject({ customer: null, name: 'Nina Perera', company: 1 });
    const noCompany = pickCustomer(data, picked, data.contacts[1]);
    expect(noCompany).toMatchObject({ company: null, companyName: '' });
    expect(pickCompany(picked, null)).toMatchObject({ company: null, companyName: '' });
  });
});

describe('lead form: field messages', () => {
  it.each([
    ['+94 (11) 234-5678', undefined],
    ['12345', 'Enter a phone number with 7 to 15 digits.'],
    ['1234567890123456', 'Enter a phone number with 7 to 15 digits.'],
    ['0771234567 ext', 'Enter a phone number with 7 to 15 digits.'],
  ])('phone %s', (phone, message) => {
    expect(phoneMessage(phone) || undefined).toBe(message);
  });

  it.each([
    ['a@b.co', undefined],
    ['a@b', 'Enter a valid email address.'],
    ['a b@c.de', 'Enter a valid email address.'],
  ])('email %s', (email, message) => {
    expect(emailMessage(email) || undefined).toBe(message);
  });

  it('requires name and owner, refuses a past follow-up and one past the year 9999', () => {
    const values = typed({ name: '  ', owner: ' ', followUp: '2026-12-12' });
    expect(evaluate(values).messages).toEqual({
      name: "Enter the customer's name.",
      owner: 'Enter the lead owner.',
      follow_up: 'Choose today or a future date.',
    });
    expect(evaluate(typed({ name: 'A', followUp: today })).messages).toEqual({});
    expect(evaluate(typed({ name: 'A', followUp: '285050-01-01' })).messages).toEqual({ follow_up: 'Enter a valid date.' });
  });
});

describe('lead form: values and input', () => {
  it('a new lead sends no id and trims its texts', () => {
    const values = typed({ name: ' Zoe ', email: ' z@z.io ', companyName: ' Zen ', source: ' Web ', notes: ' hi ', owner: ' Ann ' });
    expect(leadInput(values)).toStrictEqual({
      name: 'Zoe',
      email: 'z@z.io',
      phone: '',
      company_name: 'Zen',
      company: null,
      contact: null,
      link_existing_contact: false,
      source: 'Web',
      status: 'New',
      owner: 'Ann',
      notes: 'hi',
      follow_up: '',
    });
  });

  it('an existing lead loads its contact and company and never its follow-up', () => {
    const values = initialLeadValues(data, 'Ann', data.leads[0]);
    expect(values).toStrictEqual({
      customer: 11,
      company: null,
      name: 'Omar Haddad',
      email: 'Omar@X.test',
      phone: '0779999999',
      companyName: 'Typed Co',
      source: 'Web',
      status: 'Contacted',
      followUp: '',
      owner: 'Ben',
      notes: 'n',
      linkConfirmed: false,
    });
    // Its customer has no company while the lead names one: the link must be confirmed.
    const { state, messages } = evaluate(values);
    expect(leadSummary(values, state, messages, false)).toBe('Confirm the company link below. This will update the existing customer record.');
    expect(leadInput(values, 7)).toMatchObject({ id: 7, contact: 11 });
  });

  it('a lead without a company of its own takes its contact’s', () => {
    const lead = { ...data.leads[0], contact: 10, company: null };
    expect(initialLeadValues(data, 'Ann', lead)).toMatchObject({ customer: 10, company: 1, companyName: ' Acme ' });
  });
});

describe('the detail line under a picked or found record', () => {
  const companies = [
    { id: 2, name: 'Lanka Tea Exporters', email: '', phone: '' },
    { id: 1, name: 'Harbour Logistics', email: 'ops@harbour.test', phone: '0112' },
  ];
  const nimal = { id: 5, name: 'Nimal Perera', email: 'nimal@x.test', phone: '0771 234', company: 1 };
  const phoneOnly = { id: 6, name: 'Priya', email: '', phone: '0771234567', company: 2 };

  it.each([
    [companies[0], {}, 'Record #2'],
    [companies[1], {}, 'ops@harbour.test · 0112'],
    [nimal, { companies }, 'nimal@x.test · 0771 234 · Harbour Logistics'],
    [{ id: 7, name: 'Solo', email: '', phone: '' }, { companies }, 'Individual customer'],
    // The lead form's pickers: the email, else the phone, else the number.
    [nimal, { firstOnly: true }, 'nimal@x.test'],
    [phoneOnly, { firstOnly: true }, '0771234567'],
    [companies[0], { firstOnly: true }, 'Record #2'],
  ])('%# %j', (record, options, line) => {
    expect(detailLine(record, options)).toBe(line);
  });
});
